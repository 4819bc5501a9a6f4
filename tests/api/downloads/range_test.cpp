// fetch_range (through a registered shared download or directly) and the cached file reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <future>

#include "api/downloads/range_fetch.hpp"
#include "api/downloads/shared_download.hpp"
#include "api/downloads/textbook_cache.hpp"
#include "core/data_folder.hpp"
#include "core/globals.hpp"
#include "core/opened_files.hpp"
#include "download_fixture.hpp"
#include "support/swapped_folder.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nlohmann::json;

// "TOTAL:DATA" of a RangeReply, or "err TEXT".
std::string reply_text(const Result<Bytes>& r) {
  if (!r) return "err " + r.error();
  const auto& d = r->data;
  // The reply opens with an 8-byte total size; the data follows.
  if (d.size() < 8) return "short reply";
  std::uint64_t total = 0;
  // The total is little-endian, so the loop starts at the last byte: 2C 01 00… gives 1, then 1 *
  // 256 + 44 = 300.
  for (int i = 7; i >= 0; --i) total = (total << 8) | d[i];
  return std::to_string(total) + ":" + std::string(d.begin() + 8, d.end());
}

// Calls fetch_range through its byte handler and turns replies into short text, so a test can
// compare size and data in one string.
class Ranges : public DownloadTest {
 protected:
  Result<Bytes> bytes_call(std::string_view name, const json& args) {
    for (const auto& d : download_commands())
      if (d.name == name) return d.bytes(Args{d.name, args});
    return fail("no command");
  }
  std::string range(const std::string& url, std::uint64_t start, std::uint64_t len) {
    return reply_text(bytes_call("fetch_range", {{"url", url}, {"start", start}, {"len", len}}));
  }
  std::string last_range() { return svc.requests().back().header("Range").value_or("<none>"); }
  void TearDown() override {
    // The limit outlives a test, so the short one set by a test below must not leak into the next.
    set_range_wait_limit_for_test(std::chrono::seconds(60));
    DownloadTest::TearDown();
  }
};

TEST_F(Ranges, DirectFetchReadsTheReplyItGets) {
  auto file = std::make_shared<FileRoute>("0123456789");
  svc.on("GET", "/storage/f", serve_file(file));
  const std::string url = storage_url("f");
  // Range ends are inclusive: start 2 and length 3 ask for bytes 2 to 2 + 3 - 1 = 4.
  EXPECT_EQ(range(url, 2, 3), "10:234");
  EXPECT_EQ(last_range(), "bytes=2-4");
  // A Range header cannot express zero bytes, so one byte is requested to learn the total and then
  // dropped from the reply.
  EXPECT_EQ(range(url, 5, 0), "10:");
  EXPECT_EQ(last_range(), "bytes=5-5");
  // The end is not clamped, as the size is still unknown: 8 + 2^40 - 1 = 1099511627783. The server
  // cuts the answer to the two bytes left.
  EXPECT_EQ(range(url, 8, std::uint64_t{1} << 40), "10:89");
  EXPECT_EQ(last_range(), "bytes=8-1099511627783");
  // Start plus length would overflow 64 bits here; the end stops at the largest value instead of
  // wrapping to a small one.
  EXPECT_EQ(range(url, UINT64_MAX - 1, 5), "err fetch failed (416)");
  EXPECT_EQ(last_range(), "bytes=18446744073709551614-18446744073709551615");

  struct Case {
    test::FileFaults faults;
    std::string outcome;
  } cases[] = {
      {{.ignore_range = true}, "10:234"},
      {{.ignore_range = true, .no_length = true}, "err reply without a size"},
      {{.unknown_total = true}, "err range reply without a total size"},
      {{.status = 404}, "err fetch failed (404)"},
  };
  // A server that ignores the Range header sends the whole file, and the wanted piece is cut out
  // of it. Without any total size the reply is an error, since the caller needs that number.
  for (const auto& c : cases) {
    file->faults = c.faults;
    EXPECT_EQ(range(url, 2, 3), c.outcome);
  }
  // With a whole-file reply, a start past the end (12 of 10) gives no data but still the total,
  // not an error.
  file->faults = {.ignore_range = true};
  EXPECT_EQ(range(url, 12, 3), "10:");
  svc.clear_requests();
  // rfind with position 0 matches only at the start, so this asks that the reply begins with "err
  // ".
  EXPECT_NE(range("file:///etc/hostname", 0, 3).rfind("err ", 0), std::string::npos);
  EXPECT_EQ(range(url, 0, 1).substr(0, 2), "10");
  EXPECT_EQ(svc.requests().size(), 1u);
}

TEST_F(Ranges, AFinishedDownloadIsReadFromItsFileAndAGoneFileFetchesDirectly) {
  const std::string bytes = pattern_bytes(600'000);
  svc.on("GET", "/storage/book", serve_file(std::make_shared<FileRoute>(bytes)));
  const std::string url = storage_url("book");
  auto pdf = call("cache_textbook", {{"courseId", "c"}, {"url", url}});
  ASSERT_TRUE(pdf) << pdf.error();
  svc.clear_requests();
  // The URL matches the download although its query differs. Only 10 of the 100 bytes asked for
  // exist after 599,990, and they come from the file without a request.
  EXPECT_EQ(range(url + "?other=query", 599'990, 100), "600000:" + bytes.substr(599'990));
  EXPECT_TRUE(svc.requests().empty());

  // Once the file is gone, the range is fetched directly and the stale entry is dropped from the
  // registry.
  fs::remove(pdf->get<std::string>());
  EXPECT_EQ(range(url, 1, 2), "600000:" + bytes.substr(1, 2));
  EXPECT_EQ(last_range(), "bytes=1-2");
  EXPECT_EQ(inflight_find(url), nullptr);

  svc.on("GET", "/storage/empty", serve_file(std::make_shared<FileRoute>("")));
  fs::create_directories(files() / "t");
  // A finished download of zero bytes is still a known file: its range is empty with total 0, and
  // no request is made.
  ASSERT_TRUE(download_shared_file(storage_url("empty"), files() / "t" / "e.pdf", 0, "k"));
  svc.clear_requests();
  EXPECT_EQ(range(storage_url("empty"), 0, 10), "0:");
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(Ranges, ReadersFillMissingPartsWhileTheDownloadRuns) {
  const std::string bytes = pattern_bytes(kTenParts);
  auto file = std::make_shared<FileRoute>(bytes);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> runs{0};
  svc.on("GET", "/storage/book", [file, opened, &runs](const test::Recorded& r) {
    // The count rises only for this exact range, so just the first such request is held; a repeat
    // would pass. The run covers eight parts of 262,144 bytes.
    if (r.header("Range") == "bytes=0-2097151" && runs++ == 0) opened.wait();  // the downloader's first run
    return file->answer(r);
  });
  const std::string url = storage_url("book");
  auto download = std::async(std::launch::async, [&] { return call("cache_textbook", {{"courseId", "c"}, {"url", url}}); });
  ASSERT_TRUE(svc.wait_for_requests(2));

  // Part 9 starts at 9 * 262,144 = 2,359,296 and holds one byte. The reader fetches it itself
  // while the downloader is held.
  EXPECT_EQ(range(url, kTenParts - 1, 1), std::to_string(kTenParts) + ":" + bytes.substr(kTenParts - 1));
  EXPECT_EQ(last_range(), "bytes=2359296-2359296");
  // Byte 0 lies in the run the downloader is holding, so the reader first waits for it. The short
  // limit makes it give up soon and fetch the part itself.
  set_range_wait_limit_for_test(std::chrono::milliseconds(300));
  EXPECT_EQ(range(url, 0, 1), std::to_string(kTenParts) + ":" + bytes.substr(0, 1));
  // The whole first part was requested, not just byte 0 as a direct fetch would do, so the reader
  // was filling the shared download.
  EXPECT_EQ(last_range(), "bytes=0-262143");

  gate.set_value();
  auto done = download.get();
  ASSERT_TRUE(done) << done.error();
  // The downloader's last run covers part 8 alone, because the reader has already filled part 9.
  EXPECT_EQ(last_range(), "bytes=2097152-2359295");
  EXPECT_EQ(sha_hex(read_file(done->get<std::string>())), sha_hex(bytes));
}

TEST_F(Ranges, AReaderOvertakenByTheRenameReadsTheFinishedFile) {
  const std::string bytes = pattern_bytes(kTenParts);
  auto file = std::make_shared<FileRoute>(bytes);
  std::promise<void> reader_asked;
  std::shared_future<void> asked = reader_asked.get_future().share();
  // Declared before the handler, which captures it by reference, and assigned before the reader
  // starts. The handler touches it only when the reader's request comes in.
  std::shared_future<Result<json>> download;
  svc.on("GET", "/storage/book", [&, file](const test::Recorded& r) {
    if (r.header("Range") == "bytes=0-2097151") asked.wait();  // the downloader's first run waits for the reader
    if (r.header("Range") == "bytes=2359296-2359296") {          // the reader's part arrives after the rename
      reader_asked.set_value();
      // The reader's answer is held until the download has finished, so the download must complete
      // without this part; if it waited for the reader, both would hang.
      download.wait();
    }
    return file->answer(r);
  });
  const std::string url = storage_url("book");
  download = std::async(std::launch::async, [&] { return call("cache_textbook", {{"courseId", "c"}, {"url", url}}); });
  ASSERT_TRUE(svc.wait_for_requests(2));
  EXPECT_EQ(range(url, kTenParts - 1, 1), std::to_string(kTenParts) + ":" + bytes.substr(kTenParts - 1));
  ASSERT_TRUE(download.get()) << download.get().error();
}

// Gives the cached reads a private app data folder holding a document, an empty file and a link
// that leads outside, next to a file beyond the folder.
class CachedReads : public Ranges {
 protected:
  void SetUp() override {
    Ranges::SetUp();
    // Variables that were unset are not recorded, so TearDown can put back just those that had a
    // value.
    for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"})
      if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    setenv("APPDATA", (root / "appdata").c_str(), 1);
    fs::create_directories(app());
    write_file(app() / "doc.pdf", "0123456789");
    write_file(app() / "empty", "");
    write_file(root / "outside.pdf", "outside");
    fs::create_symlink(root / "outside.pdf", app() / "link.pdf");
  }
  void TearDown() override {
    // Unset first, as APPDATA may not have existed before the test; the loop restores it if it
    // did.
    unsetenv("APPDATA");
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    reset_opened_files_for_test();
    Ranges::TearDown();
  }
  fs::path app() const { return root / "appdata" / "com.tarnwell.desktop"; }
  std::string cached_range(const fs::path& path, std::uint64_t start, std::uint64_t len) {
    return reply_text(bytes_call("read_cached_range", {{"path", path.string()}, {"start", start}, {"len", len}}));
  }
  std::string cached_bytes(const fs::path& path) { return outcome(call("read_cached_bytes", {{"path", path.string()}})); }

  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(CachedReads, RangesAndWholeFilesInsideTheFolder) {
  EXPECT_EQ(cached_range(app() / "doc.pdf", 3, 4), "10:3456");
  EXPECT_EQ(cached_range(app() / "doc.pdf", 8, 100), "10:89");
  EXPECT_EQ(cached_range(app() / "doc.pdf", 10, 5), "10:");
  EXPECT_EQ(cached_range(app() / "doc.pdf", 2, 0), "10:");
  // A "." in the path is harmless, and the largest start and length must not wrap around into the
  // file.
  EXPECT_EQ(cached_range(app() / "." / "doc.pdf", UINT64_MAX, UINT64_MAX), "10:");
  EXPECT_EQ(cached_bytes(app() / "doc.pdf"), R"(ok "MDEyMzQ1Njc4OQ==")");
  EXPECT_EQ(cached_bytes(app() / "empty"), R"(ok "")");
  // Only the beginning is compared, as more text may follow the message.
  EXPECT_EQ(cached_range(app(), 0, 1).rfind("err Is a directory", 0), 0u);
}

TEST_F(CachedReads, PathsOutsideAreRefused) {
  const std::string refused = "err refused: path is outside the app data directory";
  // Three ways out: climbing with "..", a link inside the folder, and a plain outside path. Each
  // is judged by where it leads, not by how it is spelled.
  for (const fs::path& p : {app() / ".." / ".." / "outside.pdf", app() / "link.pdf", root / "outside.pdf"}) {
    EXPECT_EQ(cached_range(p, 0, 3), refused) << p;
    EXPECT_EQ(cached_bytes(p), refused) << p;
  }
  // A missing file inside the folder gives the system's error, not a refusal.
  const std::string missing = "err No such file or directory (os error 2)";
  EXPECT_EQ(cached_range(app() / "nope.pdf", 0, 3), missing);
  EXPECT_EQ(cached_bytes(app() / "nope.pdf"), missing);

  // Opening a file grants range reads of it, also through the link that leads to it, but
  // whole-file reads stay limited to the folder.
  allow_opened_files({root / "outside.pdf"});
  EXPECT_EQ(cached_range(app() / "link.pdf", 0, 3), "7:out");
  EXPECT_EQ(cached_range(root / "outside.pdf", 0, 3), "7:out");
  EXPECT_EQ(cached_bytes(root / "outside.pdf"), refused);

  // With no data folder to be found, whole-file reads say so while range reads refuse; an opened
  // file needs no folder and still reads.
  for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"}) unsetenv(name);
  EXPECT_EQ(cached_bytes(app() / "doc.pdf"), "err app data dir unavailable");
  EXPECT_EQ(cached_range(app() / "doc.pdf", 0, 3), refused);
  EXPECT_EQ(cached_range(root / "outside.pdf", 0, 3), "7:out");
}

TEST_F(CachedReads, AFifoIsRefusedWithoutWaitingForAWriter) {
  // A plain open of a FIFO for reading blocks until a writer appears, so a read without a check
  // for this would hang the test.
  ASSERT_EQ(::mkfifo((app() / "fifo.pdf").c_str(), 0600), 0);
  EXPECT_EQ(cached_range(app() / "fifo.pdf", 0, 3), "err not a regular file");
  EXPECT_EQ(cached_bytes(app() / "fifo.pdf"), "err not a regular file");
}

// A program of the same user exchanging the data folder with a link to the home folder after the
// start: the page's reads come only from the folder opened then.
TEST_F(CachedReads, ADataFolderSwappedForALinkAfterTheStartReadsNothingOutsideIt) {
  const fs::path home = root / "home";
  fs::create_directories(home / ".ssh");
  write_file(home / ".ssh" / "id_rsa", "key");
  auto prepared = prepare_data_folder(app());
  ASSERT_TRUE(prepared) << prepared.error();
  // The handle is passed along with the path, so reads can stay tied to the opened folder even
  // when its path leads elsewhere.
  set_data_root(prepared->path, prepared->handle);
  fs::create_directory_symlink(home, root / "link");
  int served_outside = 0;
  const auto exchanges = test::run_while_swapping(app(), root / "link", 500, [&] {
    // The data folder has no .ssh of its own, so a success here can only mean that the read
    // followed the link into home.
    if (cached_bytes(app() / ".ssh" / "id_rsa").starts_with("ok")) ++served_outside;
    // The planted file is three bytes long, so a reply starting with "3:" would be its content.
    if (cached_range(app() / ".ssh" / "id_rsa", 0, 3).starts_with("3:")) ++served_outside;
  });
  // Without at least one real exchange, a count of zero would prove nothing.
  ASSERT_GT(exchanges, 0u);
  EXPECT_EQ(served_outside, 0);
  EXPECT_EQ(cached_bytes(app() / "doc.pdf"), R"(ok "MDEyMzQ1Njc4OQ==")");
}

// Sparse files (truncate) cost no disk: a planted 64 GiB "document" and one a byte over the reply's
// 64 MiB are refused before anything is allocated, while ranges of them still read.
TEST_F(CachedReads, AWholeFileOverTheCeilingIsRefusedUnread) {
  for (const std::uint64_t size : {(std::uint64_t{64} << 20) + 1, std::uint64_t{64} << 30}) {
    SCOPED_TRACE(size);
    std::ofstream(app() / "huge.pdf").close();
    fs::resize_file(app() / "huge.pdf", size);
    EXPECT_EQ(cached_bytes(app() / "huge.pdf"), "err the file is larger than 64 MiB");
    // Start size - 1 leaves one byte of the five asked for, and a hole in a sparse file reads as
    // zero.
    EXPECT_EQ(cached_range(app() / "huge.pdf", size - 1, 5), std::to_string(size) + ":" + std::string(1, '\0'));
  }
}

}  // namespace
}  // namespace tw::downloads
