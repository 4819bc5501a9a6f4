// The shared ranged download and the textbook cache against a storage file served with ranges.
#include <gtest/gtest.h>

#include <atomic>

#include "api/downloads/shared_download.hpp"
#include "api/downloads/textbook_cache.hpp"
#include "download_fixture.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nlohmann::json;

// Tests serve a file through the fake storage service, run the download code on it, and then judge
// the result by the ranges asked for, the names left in the textbooks directory and the in-flight
// record.
class Textbooks : public DownloadTest {
 protected:
  // The route and the caller share one FileRoute, so faults set or bytes replaced through the
  // returned handle show up in the next reply without registering the route again.
  std::shared_ptr<FileRoute> serve(const std::string& name, std::string bytes, std::string etag = "\"v1\"") {
    auto file = std::make_shared<FileRoute>(std::move(bytes), std::move(etag));
    svc.on("GET", "/storage/" + name, serve_file(file));
    return file;
  }
  std::vector<std::string> ranges_asked(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& r : svc.requests_to("GET", "/storage/" + name)) out.push_back(r.header("Range").value_or("<none>"));
    return out;
  }
  // The result is dereferenced unchecked, so the url must be one the cache can name files for.
  TextbookPaths paths(const std::string& url) { return *textbook_cache_paths(url); }
  std::vector<std::string> textbook_files() {
    std::vector<std::string> names;
    // Iterating a missing directory would throw, and a refused download may never have made it, so
    // that case counts as no files.
    if (fs::exists(files() / "textbooks"))
      for (const auto& e : fs::directory_iterator(files() / "textbooks")) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes the list repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Textbooks, CacheNamesIgnoreTheQuery) {
  EXPECT_EQ(paths("abc").pdf, files() / "textbooks" / "ba7816bf8f01cfea414140de.pdf");
  EXPECT_EQ(paths("abc?sig=1").side, files() / "textbooks" / "ba7816bf8f01cfea414140de.json");
  // The key is cut at the first question mark, so a second one inside the query changes nothing.
  EXPECT_EQ(inflight_key("https://h/a.pdf?x=1?y"), "https://h/a.pdf");
}

TEST_F(Textbooks, ProbeReadsTheTotalAndKeepsTheEntityTag) {
  auto file = serve("f", "0123456789", "W/\"weak\"");
  // Folds the nested result into one string: "err ..." when the probe itself failed, "none" when a
  // reply gave no usable total, otherwise the total, a space and the entity tag.
  auto probe = [&] {
    auto p = probe_range(storage_url("f"));
    if (!p) return "err " + p.error();
    return *p ? std::to_string((*p)->total) + " " + (*p)->etag : std::string("none");
  };
  EXPECT_EQ(probe(), "10 W/\"weak\"");
  EXPECT_EQ(ranges_asked("f"), std::vector<std::string>{"bytes=0-0"});
  file->faults.ignore_range = true;
  EXPECT_EQ(probe(), "10 W/\"weak\"");  // a 200 with its length
  // ignore_range is still set here, so this is a 200 without a length and there is nothing left to
  // read a total from.
  file->faults.no_length = true;
  EXPECT_EQ(probe(), "none");
  file->faults = {.unknown_total = true};
  EXPECT_EQ(probe(), "none");
  file->faults = {.status = 404};
  EXPECT_EQ(probe(), "none");
  file->faults = {};
  file->replace("abc", "");
  // The trailing space is the separator before an empty entity tag.
  EXPECT_EQ(probe(), "3 ");
  // A plus sign before the total is accepted and read as 1234.
  svc.on("GET", "/storage/big", test::Reply::empty(206).with_header("Content-Range", "bytes 0-0/+1234"));
  auto big = probe_range(storage_url("big"));
  ASSERT_TRUE(big && *big);
  EXPECT_EQ((*big)->total, 1234u);
  // This total is 2^64, one more than 64 bits can hold; it must count as unknown, not wrap round
  // to 0.
  svc.on("GET", "/storage/over", test::Reply::empty(206).with_header("Content-Range", "bytes 0-0/18446744073709551616"));
  EXPECT_EQ(*probe_range(storage_url("over")), std::nullopt);
  // No connection and a scheme other than http are errors, unlike the answered but unusable
  // replies above, which give an empty optional.
  EXPECT_FALSE(probe_range("http://127.0.0.1:9/x"));
  EXPECT_FALSE(probe_range("file:///etc/passwd"));
}

// A run of 2097152 bytes is eight parts of 262144. The 2359297 bytes here are nine full parts and
// one byte, so the second run carries the last two parts and ends at byte 2359296.
TEST_F(Textbooks, SharedDownloadAsksForRunsOfEightParts) {
  const std::string bytes = pattern_bytes(kTenParts);
  serve("book", bytes);
  fs::create_directories(files() / "t");
  ASSERT_TRUE(download_shared_file(storage_url("book") + "?sig=1", files() / "t" / "b.pdf", kTenParts, "textbook:c", "\"v1\""));
  EXPECT_EQ(ranges_asked("book"), (std::vector<std::string>{"bytes=0-2097151", "bytes=2097152-2359296"}));
  // The tag goes out as If-Range, so a server whose file has changed answers 200 with the whole
  // file instead of a range of different content.
  EXPECT_EQ(svc.requests().back().header("If-Range"), "\"v1\"");
  EXPECT_EQ(sha_hex(read_file(files() / "t" / "b.pdf")), sha_hex(bytes));
  EXPECT_FALSE(fs::exists(files() / "t" / "b.part"));
  // The record outlives a successful download and is found without the query that the download was
  // started with.
  auto record = inflight_find(storage_url("book"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->final_path, files() / "t" / "b.pdf");
  EXPECT_EQ(progress_events().back().payload, (json{{"key", "textbook:c"}, {"done", kTenParts}, {"total", kTenParts}}));

  // No route is served for this name: a total of 0 leaves no range to ask for, yet the empty file
  // and a closing progress event are still produced.
  ASSERT_TRUE(download_shared_file(storage_url("empty"), files() / "t" / "e.pdf", 0, "textbook:e"));
  auto last = progress_events().back().payload;
  EXPECT_EQ(last, (json{{"key", "textbook:e"}, {"done", 0}, {"total", 0}}));
  EXPECT_EQ(fs::file_size(files() / "t" / "e.pdf"), 0u);
}

TEST_F(Textbooks, FailedPartsLeaveNoWorkingFileAndNoEntry) {
  auto file = serve("book", pattern_bytes(600'000));
  fs::create_directories(files() / "t");
  // A whole-file 200 is an error here even though the probe accepts one, and a reply whose length
  // is off by one in either direction is refused.
  struct Case {
    test::FileFaults faults;
    std::string error;
  } cases[] = {
      {{.ignore_range = true}, "range fetch failed (200)"},
      {{.length_error = 1}, "short range reply"},
      {{.length_error = -1}, "short range reply"},
      {{.status = 403}, "range fetch failed (403)"},
  };
  for (const auto& c : cases) {
    file->faults = c.faults;
    auto done = download_shared_file(storage_url("book"), files() / "t" / "b.pdf", 600'000, "k");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_FALSE(fs::exists(files() / "t" / "b.part"));
    EXPECT_FALSE(fs::exists(files() / "t" / "b.pdf"));
    // A record left behind would tie later calls for this link to a download that has already
    // failed.
    EXPECT_EQ(inflight_find(storage_url("book")), nullptr);
  }
}

TEST_F(Textbooks, AFileThatChangesBetweenPartsFailsInsteadOfBeingStitched) {
  const std::string bytes = pattern_bytes(kTenParts);
  auto file = std::make_shared<FileRoute>(bytes);
  std::atomic<int> ranged{0};
  svc.on("GET", "/storage/book", [&, file](const test::Recorded& r) {
    // The probe is left out of the count by the short circuit, so the swap happens just before the
    // second run is answered. The new bytes have the same size, so only the changed tag can give
    // them away: the reply becomes a 200 and the download fails.
    if (r.header("Range") != "bytes=0-0" && ranged++ == 1) file->replace(std::string(bytes.size(), 'n'), "\"v2\"");
    return file->answer(r);
  });
  EXPECT_EQ(outcome(call("cache_textbook", {{"courseId", "c"}, {"url", storage_url("book")}})), "err range fetch failed (200)");
  EXPECT_TRUE(textbook_files().empty());
}

TEST_F(Textbooks, CacheTextbookDownloadsOnceAndWritesTheSideFile) {
  const std::string bytes = pattern_bytes(kTenParts);
  serve("book", bytes);
  const std::string url = storage_url("book") + "?token=a";
  auto pdf = same_answer_twice_at_once("cache_textbook", {{"courseId", "c: 1"}, {"url", url}});
  EXPECT_EQ(pdf, paths(url).pdf.string());
  // Two simultaneous calls together cause one probe and one set of runs, so the second call joined
  // the first.
  EXPECT_EQ(ranges_asked("book"), (std::vector<std::string>{"bytes=0-0", "bytes=0-2097151", "bytes=2097152-2359296"}));
  EXPECT_EQ(sha_hex(read_file(paths(url).pdf)), sha_hex(bytes));
  // The tag is stored with its own quotes, ready to be compared with a later probe.
  EXPECT_EQ(read_file(paths(url).side), R"({"etag":"\"v1\"","size":2359297})");
  EXPECT_EQ(progress_events().back().payload["key"], "textbook:c: 1");

  // Another query finds the same copy, also while the link is refused or unreachable.
  svc.clear_requests();
  const std::string other = storage_url("book") + "?token=b";
  EXPECT_EQ(outcome(call("cache_textbook", {{"courseId", "c"}, {"url", other}})), "ok " + json(pdf).dump());
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(outcome(call("textbook_cached", {{"url", other}})), "ok " + json(pdf).dump());
  // A refused or dropped probe does not prove the copy stale, so it is kept and answered.
  svc.on("GET", "/storage/book", test::Reply::empty(403));
  EXPECT_EQ(outcome(call("textbook_cached", {{"url", url}})), "ok " + json(pdf).dump());
  svc.on("GET", "/storage/book", test::Reply::drop());
  EXPECT_EQ(outcome(call("textbook_cached", {{"url", url}})), "ok " + json(pdf).dump());
}

TEST_F(Textbooks, StaleCopiesAreDeletedAndDownloadedAgain) {
  auto file = serve("book", "version one");
  const std::string url = storage_url("book");
  ASSERT_TRUE(call("cache_textbook", {{"courseId", "c"}, {"url", url}}));
  ASSERT_TRUE(inflight_find(url));
  // The tag stays the same, so the size alone (12 bytes against 11) has to reveal the change.
  file->replace("version one+", "\"v1\"");  // grew by a byte
  EXPECT_EQ(outcome(call("textbook_cached", {{"url", url}})), "ok null");
  EXPECT_TRUE(textbook_files().empty());
  // The in-flight record has to go with the files, or it would still point at a deleted PDF.
  EXPECT_EQ(inflight_find(url), nullptr);

  ASSERT_TRUE(call("cache_textbook", {{"courseId", "c"}, {"url", url}}));
  EXPECT_EQ(read_file(paths(url).pdf), "version one+");
  file->replace("version two!", "\"v2\"");  // same size, another entity tag
  EXPECT_EQ(outcome(call("textbook_cached", {{"url", url}})), "ok null");
  file->replace("version two!", "");
  ASSERT_TRUE(call("cache_textbook", {{"courseId", "c"}, {"url", url}}));
  EXPECT_EQ(read_file(paths(url).side), R"({"etag":"","size":12})");
  file->replace("version 3!!!", "\"v3\"");  // a side file without a tag is checked by size alone
  EXPECT_EQ(outcome(call("textbook_cached", {{"url", url}})), "ok " + json(paths(url).pdf.string()).dump());
}

TEST_F(Textbooks, InvalidSideFilesAndMissingPdfsAnswerNull) {
  serve("book", "bytes");
  const std::string url = storage_url("book");
  ASSERT_TRUE(call("cache_textbook", {{"courseId", "c"}, {"url", url}}));
  // In turn: a fractional size, no tag, not an object, not JSON, a negative size. The second has
  // the right size of 5 and still fails, so the tag key is required even when its value may be
  // empty.
  for (std::string side : {R"({"etag":"","size":1.5})", R"({"size":5})", R"([])", "not json", R"({"etag":"","size":-5})"}) {
    write_file(paths(url).side, side);
    EXPECT_EQ(outcome(call("textbook_cached", {{"url", url}})), "ok null") << side;
  }
  fs::remove(paths(url).side);
  EXPECT_EQ(outcome(call("textbook_cached", {{"url", url}})), "ok null");
  svc.clear_requests();
  ASSERT_TRUE(call("cache_textbook", {{"courseId", "c"}, {"url", url}}));  // PDF without side file: again
  EXPECT_EQ(ranges_asked("book"), (std::vector<std::string>{"bytes=0-0", "bytes=0-4"}));
}

TEST_F(Textbooks, ACutOffRunLeavesNothingAndTheNextCallStartsOver) {
  const std::string bytes = pattern_bytes(kTenParts);
  auto file = std::make_shared<FileRoute>(bytes);
  std::atomic<int> ranged{0};
  svc.on("GET", "/storage/book", [&, file](const test::Recorded& r) {
    auto reply = file->answer(r);
    // Cuts the second run, 262145 bytes long, after 100000 bytes; the first run has already
    // arrived in full by then.
    if (r.header("Range") != "bytes=0-0" && ranged++ == 1) reply.cut_off = 100'000;
    return reply;
  });
  const std::string url = storage_url("book");
  auto failed = call("cache_textbook", {{"courseId", "c"}, {"url", url}});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(textbook_files().empty());
  EXPECT_EQ(inflight_find(url), nullptr);

  svc.clear_requests();
  ASSERT_TRUE(call("cache_textbook", {{"courseId", "c"}, {"url", url}}));
  // The ranges begin at byte 0 again: the finished first run is not reused.
  EXPECT_EQ(ranges_asked("book"), (std::vector<std::string>{"bytes=0-0", "bytes=0-2097151", "bytes=2097152-2359296"}));
  EXPECT_EQ(sha_hex(read_file(paths(url).pdf)), sha_hex(bytes));
}

TEST_F(Textbooks, RefusedLinksCreateNoWorkingFile) {
  auto file = serve("book", "bytes");
  // These replies give the probe no total, so the command stops before it opens a working file.
  for (test::FileFaults faults : {test::FileFaults{.ignore_range = true, .no_length = true},
                                  test::FileFaults{.unknown_total = true}, test::FileFaults{.status = 416}}) {
    file->faults = faults;
    EXPECT_EQ(outcome(call("cache_textbook", {{"courseId", "c"}, {"url", storage_url("book")}})),
              "err the textbook link was refused");
  }
  EXPECT_TRUE(textbook_files().empty());
  EXPECT_EQ(outcome(call("textbook_cached", {{"url", storage_url("book")}})), "ok null");
}

TEST_F(Textbooks, AFileDeclaredOverTheLimitIsRefusedBeforeAnythingIsWritten) {
  // The shift needs the 64-bit type, as 8 << 40 does not fit an int. The limit in the message is 2
  // GiB.
  const std::string eight_tib = std::to_string(std::uint64_t{8} << 40);
  svc.on("GET", "/storage/huge",
         Reply::text(206, "%", "application/pdf").with_header("Content-Range", "bytes 0-0/" + eight_tib));
  EXPECT_EQ(outcome(call("cache_textbook", {{"courseId", "c"}, {"url", storage_url("huge")}})),
            "err the file is larger than the download limit of 2147483648 bytes");
  EXPECT_TRUE(textbook_files().empty());
  EXPECT_EQ(ranges_asked("huge"), std::vector<std::string>{"bytes=0-0"});
}

TEST_F(Textbooks, ALinkAtTheWorkingNameIsReplacedNotWrittenThrough) {
  const std::string url = storage_url("book");
  serve("book", "the book");
  write_file(root / "outside", "kept");
  fs::create_directories(paths(url).pdf.parent_path());
  // The link sits where the download puts its .part file. Opening it as it is would overwrite the
  // outside file and then move the link to the PDF's name.
  fs::create_symlink(root / "outside", fs::path(paths(url).pdf).replace_extension("part"));
  ASSERT_TRUE(call("cache_textbook", {{"courseId", "c"}, {"url", url}}));
  EXPECT_EQ(read_file(root / "outside"), "kept");
  EXPECT_FALSE(fs::is_symlink(paths(url).pdf));
  EXPECT_EQ(read_file(paths(url).pdf), "the book");
}

}  // namespace
}  // namespace tw::downloads
