// Streaming a reply into a file: temporary names, progress events, failures that leave the old file,
// extensions and the per-key locks.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "api/downloads/download_file.hpp"
#include "api/downloads/download_locks.hpp"
#include "api/downloads/extension.hpp"
#include "download_fixture.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Only the last extension is replaced, and the folder stays the same, so the final rename does not
// cross file systems. A leading dot is no extension: ".cache" gets .part added. The dot in the
// folder "d.v" does not count. Targets that differ only in the last extension share one temporary
// name.
TEST(DownloadNames, TemporaryNameReplacesTheExtension) {
  struct Case {
    fs::path target, temp;
  } cases[] = {
      {"/f/42.pdf", "/f/42.part"}, {"/f/42", "/f/42.part"},         {"/f/a.tar.gz", "/f/a.tar.part"},
      {"/f/.cache", "/f/.cache.part"}, {"/f/x.part", "/f/x.part"},  {"/f/d.v/n", "/f/d.v/n.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_path_for(c.target), c.temp) << c.target;
}

// An extension in the name wins over the mime type and is put in lower case. It has to look like
// one: "final" with five letters passes, "backup" with six does not, nor does one with a space or
// nothing after the dot. The mime type is cut at the semicolon but otherwise matched exactly, so
// capitals or a trailing space lead to bin.
TEST(DownloadNames, ExtensionFromTheNameThenTheMimeType) {
  struct Case {
    std::string mime, name, ext;
  } cases[] = {
      {"image/png", "Scan.JPG", "jpg"},          {"application/pdf", "", "pdf"},
      {"audio/mpeg; charset=x", "", "mp3"},      {"audio/mpeg", "", "mp3"},
      {"Application/PDF", "", "bin"},            {"", "archive.tar.gz", "gz"},
      {"image/png", "report.final", "final"},    {"image/png", "report.backup", "png"},
      {"image/png", "a.b c", "png"},             {"image/png", "trailing.", "png"},
      {"audio/x-m4a", "", "m4a"},                {"audio/aac", "", "m4a"},
      {"audio/x-wav", "", "wav"},                {"audio/ogg", "", "ogg"},
      {"audio/webm", "", "webm"},                {"image/jpeg", "", "jpg"},
      {"image/gif", "", "gif"},                  {"image/webp", "", "webp"},
      {"application/pdf ", "", "bin"},           {"", "", "bin"},
      {"application/pdf", "NOTES.PDF", "pdf"},   {"text/plain", "é.txt", "txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_for_mime(c.mime, c.name), c.ext) << c.mime << " / " << c.name;
}

// A caller has to keep its pointer for as long as it uses the lock. Once the last holder lets go,
// the mutex is gone and the next caller with the same key gets a new one.
TEST(DownloadLocks, OneLockPerKeyWhileHeld) {
  auto a = document_download_lock("doc:1");
  auto b = document_download_lock("doc:1");
  auto other = document_download_lock("doc:2");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  // A weak pointer watches the mutex without keeping it alive, which a third shared pointer would
  // do.
  std::weak_ptr<std::mutex> first = a;
  a.reset();
  b.reset();
  EXPECT_TRUE(first.expired());  // the registry keeps no lock alive
  auto again = document_download_lock("doc:1");
  EXPECT_TRUE(again);
  // The caller is the sole owner, so the registry holds no counted reference.
  EXPECT_EQ(again.use_count(), 1);
}

class DownloadToFile : public DownloadTest {
 protected:
  // The limit is shared by the whole process. It is put back here and not at the end of the test,
  // because a failed ASSERT leaves the test early.
  void TearDown() override {
    set_download_limit_for_test(kMaxDownloadBytes);
    DownloadTest::TearDown();
  }
  // Answers once the status and headers are in; the body is still unread and is taken from the
  // connection by download_to_file. A reply can therefore be used for one download only.
  net::HttpResponse storage_reply(std::string_view name) {
    auto reply = fetch_storage(storage_url(name), std::chrono::seconds(30));
    EXPECT_TRUE(reply) << reply.error();
    return std::move(*reply);
  }
};

// One event opens the transfer and one closes it. With no bytes both say 0, and the closing one is
// still sent.
TEST_F(DownloadToFile, EmptyBodySendsTwoEventsAtZero) {
  svc.on("GET", "/storage/empty", Reply::text(200, "", "application/pdf"));
  auto reply = storage_reply("empty");
  ASSERT_TRUE(download_to_file(reply, files() / "e.pdf", "k"));
  EXPECT_TRUE(fs::exists(files() / "e.pdf"));
  EXPECT_EQ(fs::file_size(files() / "e.pdf"), 0u);
  auto sent = progress_events();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& e : sent) EXPECT_EQ(e.payload, (nlohmann::json{{"key", "k"}, {"done", 0}, {"total", 0}}));
}

TEST_F(DownloadToFile, PacedBodySendsSpacedEventsAndTheLastBeforeTheRename) {
  const std::string body = pattern_bytes(300'000);
  svc.on("GET", "/storage/slow", Reply::text(200, body).paced(10, std::chrono::milliseconds(110)));
  const fs::path target = files() / "slow.pdf";
  write_file(target, "old copy");
  // Starts as true, so the test also fails if the closing event never comes.
  bool renamed_before_close = true;
  // This listener takes the place of the fixture's, so it has to record the events itself, with
  // their times, for progress_events() to find them.
  host.set_event_listener([&](const RecordedEvent& e) {
    std::lock_guard lock(events_mutex);
    events.push_back({e.name, e.payload, std::chrono::steady_clock::now()});
    // At the full count the target must still hold the old copy, which shows that the closing
    // event is sent before the rename.
    if (e.payload["done"] == body.size()) renamed_before_close = read_file(target) != "old copy";
  });
  auto reply = storage_reply("slow");
  ASSERT_TRUE(download_to_file(reply, target, "42"));
  EXPECT_EQ(read_file(target), body);
  EXPECT_FALSE(fs::exists(files() / "slow.part"));
  EXPECT_FALSE(renamed_before_close);

  auto sent = progress_events();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent.front().payload["done"], 0);
  EXPECT_EQ(sent.back().payload["done"], body.size());
  // The first and the last event are left out of the spacing rule: the closing one may follow the
  // one before it at once. The pieces come 110 ms apart, just over the 100 ms minimum.
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    EXPECT_GE(sent[i].at - sent[i - 1].at, std::chrono::milliseconds(100)) << i;
    EXPECT_GE(sent[i].payload["done"], sent[i - 1].payload["done"]);
  }
  for (const auto& e : sent) EXPECT_EQ(e.payload["total"], body.size());
}

TEST_F(DownloadToFile, CutOffLeavesTheOldTargetAndKeepsWhatArrived) {
  const std::string body = pattern_bytes(100'000);
  svc.on("GET", "/storage/cut", Reply::text(200, body).cut_off_after(40'000));
  const fs::path target = files() / "cut.pdf";
  write_file(target, "old copy");
  // It is longer than the new data, so a missing truncation would show as a tail of x after the
  // 40,000 bytes.
  write_file(files() / "cut.part", std::string(500'000, 'x'));  // a leftover is truncated and reused
  auto reply = storage_reply("cut");
  auto done = download_to_file(reply, target, "cut");
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().empty());
  EXPECT_EQ(read_file(target), "old copy");
  // After a broken transfer the partial file stays, and it holds every byte received, so what was
  // still in the buffer is written out on failure too.
  EXPECT_EQ(read_file(files() / "cut.part"), body.substr(0, 40'000));
  for (const auto& e : progress_events()) EXPECT_NE(e.payload["done"], 40'000) << "no closing event after a failure";
}

// Either reason alone keeps the events away: the first download has a host but no key, the second
// a key but no host. The files are written all the same.
TEST_F(DownloadToFile, NoKeyOrNoHostSendsNothing) {
  svc.on("GET", "/storage/a", Reply::text(200, "abc"));
  auto reply = storage_reply("a");
  ASSERT_TRUE(download_to_file(reply, files() / "a.bin", std::nullopt));
  set_host(nullptr);
  auto again = storage_reply("a");
  ASSERT_TRUE(download_to_file(again, files() / "b.bin", "b"));
  EXPECT_TRUE(progress_events().empty());
  EXPECT_EQ(read_file(files() / "b.bin"), "abc");
}

TEST_F(DownloadToFile, MissingFolderAndStorageFailures) {
  svc.on("GET", "/storage/a", Reply::text(200, "abc"));
  auto reply = storage_reply("a");
  // Folders are not created on the way. The file is opened before the first event is sent, so a
  // caller never sees progress for a download that could not begin.
  auto done = download_to_file(reply, files() / "no" / "a.bin", "a");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(progress_events().empty());

  svc.on("GET", "/storage/gone", Reply::text(404, "nope"));
  // The status is checked while fetching, before any file is touched. A file: address is refused
  // as well, with an error that names it.
  auto missing = fetch_storage(storage_url("gone"), std::chrono::seconds(30));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "download failed (404)");
  auto file_url = fetch_storage("file:///etc/passwd", std::chrono::seconds(30));
  ASSERT_FALSE(file_url);
  EXPECT_NE(file_url.error().find("file"), std::string::npos) << file_url.error();
}

// The limit is inclusive: 600 + 401 = 1,001 bytes are refused, 600 + 400 = 1,000 pass. A declared
// length can be judged from the header, while a chunked body gives none and has to be counted as
// it arrives.
TEST_F(DownloadToFile, BodiesOverTheLimitAreRefusedAndLeaveNoFile) {
  set_download_limit_for_test(1000);
  const std::string refused = "the file is larger than the download limit of 1000 bytes";
  const fs::path target = files() / "big.pdf";
  write_file(target, "old copy");
  struct Case {
    std::string name;
    Reply reply;
    std::string outcome;
  } cases[] = {
      {"declared", Reply::text(200, pattern_bytes(1001)), refused},
      {"undeclared", Reply::chunked({pattern_bytes(600), pattern_bytes(401)}), refused},
      {"at the limit", Reply::chunked({pattern_bytes(600), pattern_bytes(400)}), "done"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.on("GET", "/storage/big", std::move(c.reply));
    auto reply = storage_reply("big");
    auto done = download_to_file(reply, target, std::nullopt);
    EXPECT_EQ(done ? "done" : done.error(), c.outcome);
    // Here the partial file is removed, unlike after a cut-off.
    EXPECT_FALSE(fs::exists(files() / "big.part"));
    // 8 is the length of "old copy". The case that succeeds comes last because it replaces that
    // file.
    EXPECT_EQ(fs::file_size(target), done ? 1000u : 8u);
  }
  EXPECT_EQ(kMaxDownloadBytes, std::uint64_t{2} << 30);
}

TEST_F(DownloadToFile, ALinkAtTheTemporaryNameIsReplacedNotWrittenThrough) {
  svc.on("GET", "/storage/a", Reply::text(200, "downloaded"));
  write_file(root / "outside", "kept");
  // Opening the temporary name through the link would truncate and overwrite `outside`, and the
  // rename would then put the link itself at the target.
  fs::create_symlink(root / "outside", files() / "a.part");
  auto reply = storage_reply("a");
  ASSERT_TRUE(download_to_file(reply, files() / "a.pdf", std::nullopt));
  EXPECT_EQ(read_file(root / "outside"), "kept");
  EXPECT_FALSE(fs::is_symlink(files() / "a.pdf"));
  EXPECT_EQ(read_file(files() / "a.pdf"), "downloaded");
}

TEST_F(DownloadToFile, TheFileIsWrittenInBlocksOfOneMebibyte) {
  // Counted on this thread only: the download runs on the calling thread.
  auto writes_so_far = [] {
    // Linux lists the counters of the calling thread as pairs of name and number; "syscw:" counts
    // its write calls. If it is not found, both readings are 0 and the comparison with 20 fails.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
      if (key == "syscw:") return value;
    return std::uint64_t{0};
  };
  const std::string body = pattern_bytes(20'000'000);
  svc.on("GET", "/storage/figure", Reply::text(200, body));
  auto reply = storage_reply("figure");
  // Taken after the reply has been fetched, so the writes of the request are not counted. No key
  // is given either, so no event handling adds to the number.
  const std::uint64_t before = writes_so_far();
  ASSERT_TRUE(download_to_file(reply, files() / "figure.webp", std::nullopt));
  const std::uint64_t writes = writes_so_far() - before;
  // 19 blocks of 1,048,576 bytes make 19,922,944, which leaves 77,056 for the twentieth write.
  EXPECT_EQ(writes, 20u);  // 19 blocks of 1 MiB and the rest, not one write per piece received
  EXPECT_EQ(sha_hex(read_file(files() / "figure.webp")), sha_hex(body));
}

TEST_F(DownloadToFile, TheTimeOutBoundsTheWholeTransfer) {
  // Each stage alone is quick; together they take longer than the time-out.
  using std::chrono::milliseconds;
  // The reply begins after 2 seconds and its pieces come a second apart. No single wait reaches
  // the 3 seconds allowed, but the sum does.
  svc.on("GET", "/storage/slow", Reply::text(200, pattern_bytes(3000)).after(milliseconds(2000)).paced(3, milliseconds(1000)));
  net::HttpRequest request{.method = "GET", .url = storage_url("slow"), .timeout = milliseconds(3000)};
  auto per_stage = net::http_client().send(request);
  ASSERT_TRUE(per_stage);
  EXPECT_TRUE(per_stage->read_body());
  // The same request now has one deadline for everything. Sending still succeeds, since the
  // headers come at about 2 seconds, so the time-out shows up when the body is read and callers
  // have to check there too.
  request.timeout_bounds_whole_transfer = true;
  auto whole = net::http_client().send(request);
  ASSERT_TRUE(whole);
  auto body = whole->read_body();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, net::TransportError::Kind::Timeout);
}

}  // namespace
}  // namespace tw::downloads
