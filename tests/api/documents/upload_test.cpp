// Storage uploads: the progress reader, the direct upload with its stall watch, the chunked fallback
// through the service, and the textbook upload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/documents/storage_upload.hpp"
#include "api/documents/upload_reader.hpp"
#include "api/documents/upload_timing.hpp"
#include "documents_fixture.hpp"
#include "support/closed_port.hpp"

#include <thread>

namespace tw::documents::testing {
namespace {

using namespace std::chrono_literals;

// The copy is held through a shared pointer to const, so a reader can keep the bytes alive on its
// own and nobody can change them during a send.
UploadData data_of(const std::string& bytes) {
  return std::make_shared<const std::vector<unsigned char>>(bytes.begin(), bytes.end());
}

// Reads the range [start, end) of `size` bytes in `piece`-byte reads; answers the events' `sent`.
class Reader : public DocumentsTest {
 protected:
  // Also checks, on the way, that the bytes read are exactly the asked range. The events come from
  // the fixture's shared list, so a caller that runs several ranges must empty that list before
  // each one.
  std::vector<std::uint64_t> sent_while_reading(std::size_t size, std::uint64_t start, std::uint64_t end,
                                                std::size_t piece) {
    auto data = data_of(pattern_bytes(size));
    UploadProgressReader reader(data, start, end);
    std::string buffer(piece, '\0'), copied;
    for (;;) {
      // A read answers the number of bytes it put in the buffer, and 0 once the range is used up.
      // EXPECT_TRUE does not stop the test, so a failed read has to leave the loop before its
      // missing count is used.
      auto n = reader.read(std::span(buffer.data(), buffer.size()));
      EXPECT_TRUE(n);
      if (!n || *n == 0) break;
      copied.append(buffer, 0, *n);
    }
    EXPECT_EQ(copied, std::string(reinterpret_cast<const char*>(data->data()) + start, end - start));
    std::vector<std::uint64_t> sent;
    for (const auto& e : upload_events()) {
      // The total is the size of the whole data even when only a part of it is read, so a bar fed
      // by several parts keeps one scale.
      EXPECT_EQ(e["total"], size);
      sent.push_back(e["sent"].get<std::uint64_t>());
    }
    return sent;
  }
};

// An event is due at each 65,536 bytes and at the end of the range. With 8,192-byte reads the
// eighth read reaches 65,536; 200,000 is not a multiple, so the last event comes from the end
// alone. A range of 30,000 never reaches a step and sends just its end, and an empty range sends
// nothing.
TEST_F(Reader, EmitsEveryStepAndAtTheEndOfItsRange) {
  struct Case {
    std::size_t size;
    std::uint64_t start, end;
    std::size_t piece;
    std::vector<std::uint64_t> sent;
  } cases[] = {
      {200'000, 0, 200'000, 8'192, {65'536, 131'072, 196'608, 200'000}},
      {200'000, 0, 30'000, 8'192, {30'000}},
      {200'000, 100'000, 200'000, 65'536, {165'536, 200'000}},  // a part counts from the whole data's start
      {200'000, 0, 0, 8'192, {}},
      {10, 0, 10, 4, {10}},
  };
  for (const auto& c : cases) {
    {
      // The lock is the one the event listener takes when it appends. Without the clearing, a case
      // would see the events of the cases before it.
      std::lock_guard lock(events_mutex);
      events.clear();
    }
    EXPECT_EQ(sent_while_reading(c.size, c.start, c.end, c.piece), c.sent) << c.start << "-" << c.end;
  }
}

// The first read takes one byte of three, which is neither a step nor the end, so the empty event
// list at the close covers the reads both before and after the flag is set.
TEST_F(Reader, AnAbandonedWatchFailsTheNextReadAndEmitsNothing) {
  auto watch = std::make_shared<UploadWatch>();
  UploadProgressReader reader(data_of("abc"), 0, 3, watch);
  std::string buffer(1, '\0');
  ASSERT_EQ(reader.read(std::span(buffer.data(), 1)), 1u);
  // The flag is looked at when a read begins. The answer is an error and not 0, because 0 means
  // the data has ended and a short body could pass for a finished one.
  watch->abandoned = true;
  auto failed = reader.read(std::span(buffer.data(), 1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "upload abandoned");
  EXPECT_TRUE(upload_events().empty());
}

TEST(UploadTiming, TimeOutsGrowWithTheBytesAndTheStallLimitIsExclusive) {
  // The figures fit 600 seconds plus one for each full 50,000 bytes: 10,000,000 / 50,000 = 200,
  // giving 800, while 49,999 adds nothing. The part figures fit 60 seconds plus one for each full
  // 20,000 bytes: 8,388,608 / 20,000 = 419 whole, giving 479.
  EXPECT_EQ(direct_upload_timeout_s(10'000'000), 800u);
  EXPECT_EQ(direct_upload_timeout_s(49'999), 600u);
  EXPECT_EQ(part_timeout_s(8'388'608), 479u);
  EXPECT_EQ(part_timeout_s(0), 60u);
  // The arguments are the clock now, the time of the last read and the limit: 50,000 - 5,000 is
  // 45,000, not above it. In the third check the last read is later than now, where a plain
  // unsigned subtraction would wrap to a huge age and report a stall.
  EXPECT_FALSE(is_stalled(50'000, 5'000, 45'000));  // exactly the limit
  EXPECT_TRUE(is_stalled(50'001, 5'000, 45'000));
  EXPECT_FALSE(is_stalled(5'000, 6'000, 45'000));   // a read stamped after the check's clock
}

// The storage fake at /storage/up; the service's chunk routes for document "d 1".
class Upload : public DocumentsTest {
 protected:
  // The stall limit is cut to 3 seconds, looked at every 50 ms, so a stall can be tested quickly.
  // The three zero delays let the three attempts counted below follow each other without a wait.
  void SetUp() override {
    DocumentsTest::SetUp();
    set_upload_timing_for_test({.stall_poll = 50ms, .stall_limit = 3'000ms, .retry_delays = {0ms, 0ms, 0ms}});
  }
  // The timing is shared by the whole process, so it is put back before another test runs. Held
  // request bodies are let go before the base fixture shuts down.
  void TearDown() override {
    set_upload_timing_for_test({});
    svc.release_stalls();
    DocumentsTest::TearDown();
  }

  // Keys in `more` replace the whole value of the same key: a case that gives `headers` drops
  // x-amz-meta-a, and one that gives `docId` adds it. The method is lower case on purpose of the
  // check: the service must still see PUT.
  json put_args(const std::string& bytes, const json& more = json::object()) {
    json args = {{"url", storage_url("up")}, {"method", "put"}, {"headers", {{"x-amz-meta-a", "v"}}},
                 {"data", base64_of(bytes)}};
    args.update(more);
    return args;
  }

  // The space in "d 1" appears as %20 because the service matches the path as it was sent.
  static constexpr const char* kChunks = "/documents/d%201/chunks";

  // The service opens a chunked upload "u/1" with parts of `part_bytes` (a JSON value) and takes it.
  void serve_chunks(const json& part_bytes) {
    // A null leaves `partBytes` out of the answer altogether, which is how a test gets a service
    // that names no part size. The prefix route answers every part number; a test may then
    // register an exact part path, which wins over it.
    json start = {{"uploadId", "u/1"}};
    if (!part_bytes.is_null()) start["partBytes"] = part_bytes;
    svc.on("POST", kChunks, Reply::json(200, start));
    svc.on_prefix("PUT", std::string(kChunks) + "/", {Reply::json(200, json::object())});
    svc.on("POST", std::string(kChunks) + "/complete", Reply::json(200, json::object()));
    svc.on("DELETE", kChunks, Reply::text(204, ""));
  }

  // Every PUT to a part is listed in the order of arrival, repeated attempts included, so the
  // count equals the number of parts only when no part had to be sent again.
  std::vector<test::Recorded> parts() {
    std::vector<test::Recorded> out;
    for (auto& r : svc.requests())
      if (r.method == "PUT" && r.path.starts_with(std::string(kChunks) + "/")) out.push_back(r);
    return out;
  }

  // Because of that, equality with the source bytes shows three things at once: nothing is
  // missing, nothing was sent twice and the parts came in order.
  std::string joined_parts() {
    std::string all;
    for (const auto& p : parts()) all += p.body;
    return all;
  }
};

// There is no `docId` here, so a failure could not be hidden by the chunked route.
TEST_F(Upload, DirectUploadSendsTheBytesAndOnlyTheDescriptorsHeaders) {
  const std::string bytes = pattern_bytes(300'000);
  svc.on("PUT", "/storage/up", Reply::text(200, ""));
  EXPECT_EQ(run("put_upload", put_args(bytes)), "ok null");
  auto sent = svc.requests_to("PUT", "/storage/up");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sha_hex(sent[0].body), sha_hex(bytes));
  EXPECT_EQ(sent[0].header("x-amz-meta-a"), "v");
  EXPECT_EQ(sent[0].header("Content-Length"), "300000");
  // Storage gets neither the user's token nor the app's own headers. The length is known
  // beforehand, so the body goes with Content-Length and without chunked transfer encoding.
  for (const char* absent : {"Authorization", "X-App-Channel", "X-App-Version", "Expect", "Transfer-Encoding"})
    EXPECT_FALSE(sent[0].header(absent)) << absent;
  auto progress = upload_events();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (json{{"sent", 300'000}, {"total", 300'000}}));
}

// Each case changes one argument of a valid call. "YWJjZA" has six characters and lacks the two
// "=" that would make eight; the line feed in "YW\nJj" is byte 10 at offset 2. A CR LF inside a
// header value would end that header and begin another.
TEST_F(Upload, RefusedInputSendsNothing) {
  struct Case {
    json more;
    std::string outcome;
  } cases[] = {
      {{{"method", ""}}, "err invalid HTTP method"},
      {{{"method", "PU T"}}, "err invalid HTTP method"},
      {{{"data", "YWJjZA"}}, "err Invalid padding"},
      {{{"data", "YW\nJj"}}, "err Invalid symbol 10, offset 2."},
      {{{"headers", {{"X-Bad", "a\r\nX-Evil: 1"}}}}, "err invalid HTTP header value"},
      {{{"headers", {{"Bad Name", "a"}}}}, "err invalid HTTP header name"},
      {{{"headers", {{"X-Bad", 1}}}},
       "err invalid args `headers` for command `put_upload`: invalid type: integer `1`, expected a string"},
  };
  // The route would answer 200, so an error can only come from the checks made before sending.
  svc.on("PUT", "/storage/up", Reply::text(200, ""));
  for (const auto& c : cases) EXPECT_EQ(run("put_upload", put_args("abc", c.more)), c.outcome) << c.more;
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(Upload, AFailedDirectUploadFallsBackOnlyWithADocumentAndData) {
  svc.on("PUT", "/storage/up", Reply::text(403, "denied"));
  EXPECT_EQ(run("put_upload", put_args("abc")), "err storage upload failed (403)");
  EXPECT_EQ(run("put_upload", put_args("abc", {{"docId", ""}})), "err storage upload failed (403)");
  EXPECT_EQ(run("put_upload", put_args("", {{"docId", "d 1"}})), "err storage upload failed (403)");
  // One PUT for each of the three calls: the direct upload is not repeated, and no call to the
  // chunk routes was made.
  EXPECT_EQ(svc.requests().size(), 3u);

  // 250,000 bytes in parts of 100,000 make three parts, the last one of 50,000.
  const std::string bytes = pattern_bytes(250'000);
  serve_chunks(100'000);
  {
    std::lock_guard lock(events_mutex);
    events.clear();
  }
  ::testing::internal::CaptureStderr();
  // The captured text is compared whole, so the fallback must write this single line and nothing
  // else to stderr.
  EXPECT_EQ(run("put_upload", put_args(bytes, {{"docId", "d 1"}})), "ok null");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[upload] direct upload failed (storage upload failed (403)); sending through the API in pieces\n");
  auto all = parts();
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t k = 0; k < all.size(); ++k) {
    // Part numbers begin at 1, and the slash in the upload id "u/1" must be encoded in the query.
    // Unlike storage, these requests go to the service and so carry the token and the app headers.
    EXPECT_EQ(all[k].target, std::string(kChunks) + "/" + std::to_string(k + 1) + "?uploadId=u%2F1");
    EXPECT_EQ(all[k].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(all[k].header("X-App-Channel"), "release");
    EXPECT_EQ(all[k].header("X-App-Version"), "0.1.0");
    EXPECT_EQ(all[k].header("Content-Type"), "application/octet-stream");
  }
  EXPECT_EQ(sha_hex(joined_parts()), sha_hex(bytes));
  EXPECT_EQ(svc.requests_to("POST", std::string(kChunks) + "/complete").size(), 1u);
  EXPECT_TRUE(svc.requests_to("DELETE", kChunks).empty());
  auto progress = upload_events();
  ASSERT_FALSE(progress.empty());
  // The failed direct try may already have reported progress, so the count visibly goes back to 0
  // before it climbs again.
  EXPECT_THAT(progress, ::testing::Contains(json{{"sent", 0}, {"total", 250'000}}));  // when the parts begin
  EXPECT_EQ(progress.back(), (json{{"sent", 250'000}, {"total", 250'000}}));
}

// 8,388,609 is one byte more than the default part of 8 MiB, so a second part of 1 byte shows that
// the default was used: for zero, a negative, a fraction, a string and no value at all. 100,000
// bytes in parts of 100,000 stay one part, with no empty one after it.
TEST_F(Upload, PartSizesComeFromTheServiceOrTheDefault) {
  struct Case {
    std::size_t bytes;
    json part_bytes;
    std::size_t parts, last;
  } cases[] = {
      {100'000, 100'000, 1, 100'000}, {100'001, 100'000, 2, 1}, {10, 1'000'000, 1, 10},
      {8'388'609, 0, 2, 1},           {8'388'609, -5, 2, 1},    {8'388'609, 2.5, 2, 1},
      {8'388'609, "8", 2, 1},         {8'388'609, nullptr, 2, 1},
  };
  // Storage refuses the connection, so only the parts carry the bytes.
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/up";
  for (const auto& c : cases) {
    svc.clear_requests();
    serve_chunks(c.part_bytes);
    const std::string bytes = pattern_bytes(c.bytes);
    EXPECT_EQ(run("put_upload", put_args(bytes, {{"docId", "d 1"}, {"url", refused}})), "ok null") << c.part_bytes;
    auto all = parts();
    // An ASSERT, since back() on an empty list is undefined.
    ASSERT_EQ(all.size(), c.parts) << c.bytes << " " << c.part_bytes;
    EXPECT_EQ(all.back().body.size(), c.last);
    EXPECT_EQ(sha_hex(joined_parts()), sha_hex(bytes));
  }
}

// The direct upload is dropped each time, so every call goes on to the chunk routes, where 30
// bytes in parts of 10 make three parts.
TEST_F(Upload, ChunkedFailuresWithdrawOnlyAnOpenedUpload) {
  svc.on("PUT", "/storage/up", Reply::drop());
  const auto args = put_args(pattern_bytes(30), {{"docId", "d 1"}});

  serve_chunks(10);
  // Registered after serve_chunks so that it replaces the good opening. An answer with status 200
  // but no usable id is final and is not asked for again; the 503 below is tried three times.
  svc.on("POST", kChunks, Reply::json(200, {{"uploadId", ""}}));
  EXPECT_EQ(run("put_upload", args), "err chunked upload: no upload id");
  svc.on("POST", kChunks, Reply::json(200, json::array()));
  EXPECT_EQ(run("put_upload", args), "err chunked upload: no upload id");
  svc.on("POST", kChunks, Reply::json(503, {{"error", {{"message", "busy"}}}}));
  EXPECT_EQ(run("put_upload", args), "err busy (503)");
  EXPECT_EQ(svc.requests_to("POST", kChunks).size(), 5u);  // 1 + 1 + 3 attempts
  EXPECT_TRUE(svc.requests_to("DELETE", kChunks).empty());
  EXPECT_TRUE(parts().empty());

  svc.clear_requests();
  serve_chunks(10);
  auto refusal = [](const char* message) { return Reply::json(500, {{"error", {{"message", message}}}}); };
  // Each attempt takes the next reply in the list, so "three" in the error shows that the last
  // attempt's message is the one reported. Part 3 is never sent, and the opened upload is
  // withdrawn once.
  svc.on("PUT", std::string(kChunks) + "/2", {refusal("one"), refusal("two"), refusal("three")});
  EXPECT_EQ(run("put_upload", args), "err three (500)");
  EXPECT_EQ(svc.requests_to("PUT", std::string(kChunks) + "/1").size(), 1u);
  EXPECT_EQ(svc.requests_to("PUT", std::string(kChunks) + "/2").size(), 3u);
  EXPECT_TRUE(svc.requests_to("PUT", std::string(kChunks) + "/3").empty());
  EXPECT_TRUE(svc.requests_to("POST", std::string(kChunks) + "/complete").empty());
  auto withdrawn = svc.requests_to("DELETE", kChunks);
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].target, std::string(kChunks) + "?uploadId=u%2F1");

  svc.clear_requests();
  serve_chunks(10);
  // serve_chunks only renews the prefix route, so the refusals set for part 2 would still be in
  // force without this line.
  svc.on("PUT", std::string(kChunks) + "/2", Reply::json(200, json::object()));
  svc.on("POST", std::string(kChunks) + "/complete", refusal("late"));
  EXPECT_EQ(run("put_upload", args), "err late (500)");
  EXPECT_EQ(svc.requests_to("POST", std::string(kChunks) + "/complete").size(), 3u);
  // A failure to complete is handled like a failed part: three attempts, then one withdrawal.
  EXPECT_EQ(svc.requests_to("DELETE", kChunks).size(), 1u);
}

// First the refresh succeeds: the part is sent with tok-1, refused, and sent again whole with
// tok-2.
TEST_F(Upload, APartAnswered401IsSentAgainAfterARefreshInTheSameAttempt) {
  ASSERT_TRUE(net::store_refresh_token("ref-1"));
  svc.on("PUT", "/storage/up", Reply::text(403, ""));
  serve_chunks(nullptr);
  svc.on("POST", "/auth/refresh", Reply::json(200, {{"accessToken", "tok-2"}, {"refreshToken", "ref-2"}}));
  svc.on("PUT", std::string(kChunks) + "/1", {Reply::json(401, json::object()), Reply::json(200, json::object())});
  EXPECT_EQ(run("put_upload", put_args("abc", {{"docId", "d 1"}})), "ok null");
  auto sent = svc.requests_to("PUT", std::string(kChunks) + "/1");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(sent[1].body, "abc");

  svc.clear_requests();
  svc.on("POST", "/auth/refresh", Reply::json(401, json::object()));
  svc.on("PUT", std::string(kChunks) + "/1", Reply::json(401, {{"error", {{"message", "expired"}}}}));
  EXPECT_EQ(run("put_upload", put_args("abc", {{"docId", "d 1"}})), "err expired (401)");
  // With the refresh refused as well, an attempt sends the part once, and three attempts make
  // three requests.
  EXPECT_EQ(svc.requests_to("PUT", std::string(kChunks) + "/1").size(), 3u);
}

TEST_F(Upload, AStalledDirectUploadIsGivenUpAndFallsBack) {
  const std::string bytes = pattern_bytes(16u << 20);
  // The service stops reading after 1 MiB of 16. The body must be far larger than the socket
  // buffers; a small one would be taken up by them and the reader would finish without any stall.
  svc.stall_request_bodies("/storage/up", 1u << 20);
  svc.on("PUT", "/storage/up", Reply::text(200, ""));
  EXPECT_EQ(run("put_upload", put_args(bytes)), "err storage upload stalled");

  serve_chunks(8u << 20);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run("put_upload", put_args(bytes, {{"docId", "d 1"}})), "ok null");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[upload] direct upload failed (storage upload stalled); sending through the API in pieces\n");
  EXPECT_EQ(sha_hex(joined_parts()), sha_hex(bytes));
  // Released, the storage reads on: the abandoned bodies fail their next read and never arrive whole.
  svc.release_stalls();
  // The check that follows looks for something that must not happen, so a body still on its way
  // gets time to arrive first.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(svc.requests_to("PUT", "/storage/up").empty());
}

TEST_F(Upload, TextbookPutSendsOnlyItsContentType) {
  const std::string bytes = pattern_bytes(70'000);
  // The replies are used in this order by the calls below: 201 and 204 both count as success, 400
  // does not.
  svc.on("PUT", "/storage/book", {Reply::text(201, ""), Reply::text(204, ""), Reply::text(400, "no")});
  const json args = {{"uploadUrl", storage_url("book")}, {"dataBase64", base64_of(bytes)}};
  EXPECT_EQ(run("textbook_put", args), "ok null");
  auto sent = svc.requests_to("PUT", "/storage/book");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sha_hex(sent[0].body), sha_hex(bytes));
  EXPECT_EQ(sent[0].header("Content-Length"), "70000");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/pdf");
  for (const char* absent : {"Authorization", "X-App-Channel", "X-App-Version", "Expect"})
    EXPECT_FALSE(sent[0].header(absent)) << absent;
  // 70,000 bytes pass one step at 65,536 and then end.
  EXPECT_EQ(upload_events(), (std::vector<json>{{{"sent", 65'536}, {"total", 70'000}}, {{"sent", 70'000}, {"total", 70'000}}}));

  EXPECT_EQ(run("textbook_put", {{"uploadUrl", storage_url("book")}, {"dataBase64", ""}}), "ok null");
  // The empty upload is still sent, with a length of 0, and adds no event. The event count is
  // taken before the 400 call, which sends the same bytes again and would add its own.
  EXPECT_EQ(svc.requests_to("PUT", "/storage/book").back().header("Content-Length"), "0");
  EXPECT_EQ(upload_events().size(), 2u);
  EXPECT_EQ(run("textbook_put", args), "err storage upload failed (400)");
  // A data URL is not accepted in place of plain base64: the colon is byte 58 at offset 4. The
  // request count stays at 3, so nothing was sent for it.
  EXPECT_EQ(run("textbook_put", {{"uploadUrl", storage_url("book")}, {"dataBase64", "data:,YQ=="}}),
            "err Invalid symbol 58, offset 4.");
  EXPECT_EQ(svc.requests_to("PUT", "/storage/book").size(), 3u);
}

}  // namespace
}  // namespace tw::documents::testing
