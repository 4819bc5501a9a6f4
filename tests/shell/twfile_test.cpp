#include "shell/twfile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "core/data_folder.hpp"
#include "core/globals.hpp"
#include "support/planted_link.hpp"
#include "support/read_file.hpp"
#include "support/swapped_folder.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Bounds are inclusive and cut to the file: of 1000 bytes, 900-5000 becomes 900-999 and the suffix
// -100 means the last 100, also 900-999. Of a list just the first range counts. Spaces around a
// number and a leading plus are tolerated, but a space inside a number, a reversed range or a
// number too large for 64 bits gives no range.
TEST(TwfileRange, Table) {
  using R = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    const char* value;
    R expected;
  } cases[] = {
      {"bytes=0-", R({0, 999})},         {"bytes=100-199", R({100, 199})}, {"bytes=900-5000", R({900, 999})},
      {"bytes=-100", R({900, 999})},     {"bytes=-5000", R({0, 999})},     {"bytes=0-0,5-9", R({0, 0})},
      {"  bytes= 5-9 , x", R({5, 9})},   {"bytes=+5-+9", R({5, 9})},       {"bytes=1000-", R()},
      {"bytes=5-3", R()},                {"bytes=-0", R()},                {"bytes=abc", R()},
      {"items=0-9", R()},                {"bytes=-", R()},                 {"bytes=+-5", R()},
      {"bytes=1 0-20", R()},             {"bytes=99999999999999999999-", R()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range_header(c.value, 1000), c.expected) << c.value;
  // In a file of zero bytes there is no first or last byte to name, so even the open range and the
  // suffix form give nothing.
  EXPECT_EQ(parse_range_header("bytes=0-", 0), R());
  EXPECT_EQ(parse_range_header("bytes=-5", 0), R());
}

// The type comes from the text after the last dot of the file name, in any letter case, so
// x.tar.gz is judged by gz alone. A name that merely starts with a dot, such as .pdf, has no
// extension, and whatever is unknown or not ASCII falls back to application/octet-stream.
TEST(TwfileContentType, Table) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a/notes.md", "text/plain; charset=utf-8"}, {"/a/REPORT.PDF", "application/pdf"},
      {"/a/.pdf", "application/octet-stream"},      {"/a/x.JpEg", "image/jpeg"},
      {"/a/clip.m4b", "audio/mp4"},                 {"/a/s.opus", "audio/ogg"},
      {"/a/v.mov", "video/quicktime"},              {"/a/noext", "application/octet-stream"},
      {"/a/x.tar.gz", "application/octet-stream"},  {"/a/x.svg", "image/svg+xml"},
      {"/a/..", "application/octet-stream"},        {"/a/x.\xff", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for_path(c.path), c.type) << c.path;
}

// Lays out base/kAppIdentifier as the served folder, which leaves base itself as a place outside
// the roots where tests put files that must not be reachable.
class Twfile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart, and the counter keeps the tests of one
    // process apart.
    base = fs::temp_directory_path() / ("twfile-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(base);
    setenv("APPDATA", base.c_str(), 1);
    root = base / kAppIdentifier;
    fs::create_directories(root);
    // Drops a data root set by an earlier test; otherwise the roots would still include that
    // test's deleted folder.
    reset_data_root_for_test();
  }
  void TearDown() override {
    unsetenv("APPDATA");
    reset_data_root_for_test();
    fs::remove_all(base);
  }

  // Byte i holds (7i + 3) mod 256, so a test can work out the expected content at any offset
  // without keeping a copy. The stream closes on return, so the file is complete when the caller
  // requests it.
  fs::path write(const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 3));
    return p;
  }
  // The path is put into the URL as it stands, so a test that needs escapes writes them itself.
  // The window label stays "main" even when the flag is false, so a refusal in that case rests on
  // the flag.
  SchemeResponse get(const std::string& path, HeaderList headers = {}, bool main = true) {
    return handle_twfile_request(main, SchemeRequest{"twfile://localhost" + path, "main", std::move(headers)});
  }
  // The tests count on a missing log reading as an empty string, which lets them delete it and
  // then compare what one request wrote.
  std::string log() {
    return test::read_file(root / "logs" / "twfile.log");
  }
  static std::vector<std::string> names(const SchemeResponse& r) {
    std::vector<std::string> out;
    for (const auto& h : r.headers) out.push_back(h.first);
    return out;
  }
  // Throws if the answer is streamed rather than held in memory. The reference points into the
  // response, which must outlive it.
  static const std::vector<std::uint8_t>& body(const SchemeResponse& r) {
    return std::get<std::vector<std::uint8_t>>(r.body);
  }

  // A refusal must carry exactly these headers in this order, since the lists are compared as a
  // whole; an extra header such as an allowed origin would fail the comparison.
  static inline const HeaderList kSafety{{"Content-Security-Policy", "sandbox"}, {"X-Content-Type-Options", "nosniff"}};
  static inline int counter = 0;
  fs::path base, root;
};

TEST_F(Twfile, ServesWholeFileWithHeadersInOrder) {
  auto file = write(root / "docs" / "REPORT.PDF", 1000);
  auto r = get(file.string(), {{"Origin", "twapp://localhost"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(names(r), (std::vector<std::string>{"Content-Security-Policy", "X-Content-Type-Options",
                                                "Access-Control-Allow-Origin", "Content-Type", "Accept-Ranges",
                                                "Access-Control-Expose-Headers", "Content-Length"}));
  EXPECT_EQ(r.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "twapp://localhost");
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_EQ(r.header("Content-Length"), "1000");
  EXPECT_EQ(body(r).size(), 1000u);
  // The second byte of the pattern is 1 * 7 + 3 = 10, which shows that the content and not just
  // its length came through.
  EXPECT_EQ(body(r)[1], 10);

  // No Origin: served, with no allow-origin header. One with a control character is refused.
  EXPECT_FALSE(get(file.string()).header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(get(file.string(), {{"Origin", "a\x01"}}).header("Access-Control-Allow-Origin"));
  // The refused origin above left a line in the log, so it has to go before the check that a
  // success writes none.
  fs::remove(root / "logs" / "twfile.log");
  EXPECT_EQ(get(file.string()).status, 200);
  EXPECT_EQ(log(), "");  // successes are not logged
}

// The origin is compared exactly: another letter case, a longer host that starts the same, "null"
// and the file scheme's own origin are all refused. An empty Origin is refused too, unlike a
// missing one, which is served.
TEST_F(Twfile, OnlyTheAppsOwnOriginMayRead) {
  auto file = write(root / "users" / "u1" / "tarnwell.db", 10);
  for (std::string origin : {"http://127.0.0.1:8080", "null", "twapp://localhost.evil.example", "twapp://LOCALHOST",
                             "twfile://localhost", "", "a\x01"}) {
    // Starting from no log ties the line found below to this origin and not to the one before.
    fs::remove(root / "logs" / "twfile.log");
    auto r = get(file.string(), {{"Origin", origin}});
    EXPECT_EQ(r.status, 403) << origin;
    EXPECT_EQ(r.headers, kSafety) << origin;
    EXPECT_TRUE(body(r).empty()) << origin;
    EXPECT_NE(log().find("refused (foreign origin "), std::string::npos) << origin;
  }
  auto ok = get(file.string(), {{"Origin", "twapp://localhost"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "twapp://localhost");
}

// One answer carries at most 1 MiB of a range, so an open range on 3145728 bytes yields 0-1048575
// and the reader has to ask again for the rest. Content-Range still names the full size, which
// tells it how much remains.
TEST_F(Twfile, RangesAreCappedAndUnsatisfiableOnesGet416) {
  auto big = write(root / "big.bin", 3 * 1024 * 1024);
  auto r = get(big.string(), {{"Range", "bytes=0-"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("Content-Range"), "bytes 0-1048575/3145728");
  EXPECT_EQ(r.header("Content-Length"), "1048576");
  EXPECT_EQ(body(r).size(), 1048576u);
  EXPECT_EQ(names(r).back(), "Content-Length");

  auto tail = get(big.string(), {{"Range", "bytes=-2"}});
  EXPECT_EQ(tail.header("Content-Range"), "bytes 3145726-3145727/3145728");
  // The size is a multiple of 256, so the last two offsets count as -2 and -1 in the pattern: -14
  // + 3 gives 245 and -7 + 3 gives 252.
  EXPECT_EQ(body(tail), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(3145726 * 7 + 3),
                                                    static_cast<std::uint8_t>(3145727 * 7 + 3)}));

  // An empty file cannot satisfy a range, so the answer is 416 with the size after the slash and
  // no body.
  auto empty = write(root / "empty.txt", 0);
  auto e = get(empty.string(), {{"Range", "bytes=0-"}});
  EXPECT_EQ(e.status, 416);
  HeaderList expected = kSafety;
  expected.emplace_back("Content-Range", "bytes */0");
  EXPECT_EQ(e.headers, expected);
  EXPECT_TRUE(body(e).empty());

  // A Range value with a non-ASCII byte is ignored: the whole file comes back.
  auto small = write(root / "s.txt", 10);
  EXPECT_EQ(get(small.string(), {{"Range", "bytes=0-1\xc3\xa9"}}).status, 200);
}

// Above the threshold the body is a StreamedFile instead of a byte vector, so the file is not held
// in memory as a whole. The extra 5 bytes put the size past the limit, and the length header must
// still be exact.
TEST_F(Twfile, LargeFilesAreStreamedWithTheirLength) {
  auto huge = write(root / "huge.mp4", kTwfileStreamAbove + 5);
  auto r = get(huge.string());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(kTwfileStreamAbove + 5));
  // An assertion, because std::get on the next line would throw if the body were of the other
  // kind.
  ASSERT_TRUE(std::holds_alternative<StreamedFile>(r.body));
  EXPECT_EQ(std::get<StreamedFile>(r.body).length(), kTwfileStreamAbove + 5);
}

TEST_F(Twfile, RefusalsAndFailuresWithTheirLogLines) {
  auto outside = write(base / "elsewhere" / "secret.txt", 5);
  auto inside = write(root / "in.txt", 5);
  // The link's own name lies inside the root, so looking at the requested path is not enough: the
  // resolved target decides.
  fs::create_symlink(outside, root / "link.txt");
  fs::create_directories(root / "dir.pdf");
  write(root / "logs" / "other.log", 5);
  fs::create_symlink(root / "logs" / "other.log", root / "to-logs.txt");

  // Each row pairs a request with its status and the log text after the time. The %2E%2E row leads
  // back to a file inside the root and is still refused, so a parent step is rejected for itself
  // and not for where it ends. Encoding failures log the URL as received, later ones the decoded
  // path, and refusals outside the roots also log the resolved target and the roots.
  struct Case {
    std::string path;
    bool main;
    int status;
    std::string line;
  } cases[] = {
      {inside.string(), false, 403, "refused (not the main window): twfile://localhost" + inside.string()},
      {"/%FF%FEx", true, 400, "bad path encoding: twfile://localhost/%FF%FEx"},
      {root.string() + "/%2E%2E/" + kAppIdentifier + "/in.txt", true, 403,
       "refused (outside app data): " + root.string() + "/../" + kAppIdentifier + "/in.txt → " + inside.string() +
           "; roots [\"" + root.string() + "\"]"},
      {outside.string(), true, 403,
       "refused (outside app data): " + outside.string() + " → " + outside.string() + "; roots [\"" + root.string() +
           "\"]"},
      {(root / "link.txt").string(), true, 403,
       "refused (outside app data): " + (root / "link.txt").string() + " → " + outside.string() + "; roots [\"" +
           root.string() + "\"]"},
      {(root / "missing.pdf").string(), true, 404, "not found: " + (root / "missing.pdf").string()},
      {(root / "dir.pdf").string(), true, 500, "open failed for " + (root / "dir.pdf").string() + ": not a regular file"},
      // A NUL must not let the type come from text after it.
      {(root / "in.txt").string() + "%00.svg", true, 400,
       "bad path encoding: twfile://localhost" + (root / "in.txt").string() + "%00.svg"},
      // The program's own logs are not served, also not through a link inside the roots.
      {(root / "logs" / "other.log").string(), true, 403, "refused (logs folder): " + (root / "logs" / "other.log").string()},
      {(root / "to-logs.txt").string(), true, 403, "refused (logs folder): " + (root / "to-logs.txt").string()},
      // A line break in the path cannot start a forged line: the whole message stays on one line.
      {root.string() + "/a%0A123 refused (x)%0D%1B.txt", true, 404,
       "not found: " + root.string() + "/a\\x0a123 refused (x)\\x0d\\x1b.txt"},
  };
  for (const auto& c : cases) {
    fs::remove(root / "logs" / "twfile.log");
    auto r = get(c.path, {}, c.main);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.headers, kSafety) << c.path;
    // The leading space belongs to the expectation because the log line is cut at its first space,
    // just after the time, which differs from run to run.
    std::string expected = c.line.empty() ? "" : " " + c.line + "\n";
    std::string got = log();
    auto space = got.find(' ');
    // Without a space the whole log is compared, so unexpected content is reported rather than
    // dropped.
    EXPECT_EQ(space == std::string::npos ? got : got.substr(space), expected) << c.path;
  }
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, so the handler
// has to learn that it is not a regular file without such a wait.
TEST_F(Twfile, AFifoIsRefusedWithoutWaitingForAWriter) {
  auto fifo = root / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Run on a thread of its own so that a blocking open fails the test instead of hanging it.
  auto done = std::make_shared<std::promise<SchemeResponse>>();
  auto answer = done->get_future();
  // A detached thread may outlive the test if the open blocks, so it owns its request and shares
  // the promise instead of referring to this function's variables.
  std::thread([done, request = SchemeRequest{"twfile://localhost" + fifo.string(), "main", {}}] {
    done->set_value(handle_twfile_request(true, request));
  }).detach();
  // Leaving here on a timeout matters, since get() below would wait without limit.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = answer.get();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.headers, kSafety);
  EXPECT_NE(log().find("open failed for " + fifo.string() + ": not a regular file"), std::string::npos);
}

TEST_F(Twfile, RootsFollowDataRootAndAppdata) {
  EXPECT_EQ(twfile_roots(), (std::vector<fs::path>{root}));
  // The same folder spelled with a dot and a trailing slash must be recognised as the APPDATA
  // folder, or it would be listed twice.
  set_data_root(root / "." / "");
  EXPECT_EQ(twfile_roots().size(), 1u);
  fs::create_directories(base / "other");
  set_data_root(base / "other");
  // The chosen data root comes first and the APPDATA folder second.
  EXPECT_EQ(twfile_roots(), (std::vector<fs::path>{base / "other", root}));
  unsetenv("APPDATA");
  reset_data_root_for_test();
  EXPECT_TRUE(twfile_roots().empty());
  // With no roots there is nothing a path could lie in, so the answer is a refusal and not a 404.
  EXPECT_EQ(get("/tmp/x.txt").status, 403);
}

// A data folder made a link to the home folder, or opened to other users, even while the program
// runs, serves nothing.
TEST_F(Twfile, ADataFolderThatIsALinkOrOpenToOthersServesNothing) {
  const fs::path home = base / "home";
  write(home / ".ssh" / "id_rsa", 40);
  // The root is set while it is still a real folder, so the link put in its place below has to be
  // noticed when the roots are next asked for.
  set_data_root(root);
  fs::remove_all(root);
  fs::create_directory_symlink(home, root);
  EXPECT_TRUE(twfile_roots().empty());
  EXPECT_EQ(get((root / ".ssh" / "id_rsa").string()).status, 403);

  // Removing a link leaves its target alone. The write that follows creates a real folder again,
  // and serving resumes without a new set_data_root.
  fs::remove(root);
  auto file = write(root / "doc.pdf", 10);
  EXPECT_EQ(get(file.string()).status, 200);
  fs::permissions(root, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(get(file.string()).status, 403);
}

// A program of the same user exchanging the data folder with a link to the home folder after the
// start: files are served only from the folder opened then, and the log stays in it.
TEST_F(Twfile, ADataFolderSwappedForALinkAfterTheStartServesNothingOutsideIt) {
  const fs::path home = base / "home";
  write(home / ".ssh" / "id_rsa", 40);
  auto doc = write(root / "doc.pdf", 10);
  auto prepared = prepare_data_folder(root);
  ASSERT_TRUE(prepared) << prepared.error();
  // Passing the handle binds serving to the folder opened at the start, whereas the path alone
  // would follow whatever now has that name.
  set_data_root(prepared->path, prepared->handle);
  fs::create_directory_symlink(home, base / "link");
  int served_outside = 0;
  const auto exchanges = test::run_while_swapping(root, base / "link", 1000, [&] {
    if (get((root / ".ssh" / "id_rsa").string()).status == 200) ++served_outside;
  });
  // Zero files served from outside would prove nothing if the folder had never been exchanged
  // during the requests.
  ASSERT_GT(exchanges, 0u);
  EXPECT_EQ(served_outside, 0);
  // The refusals during the swapping are logged, so a logger that went by name would have created
  // a logs folder here.
  EXPECT_FALSE(fs::exists(home / "logs"));
  EXPECT_EQ(get(doc.string()).status, 200);

  // A folder put at the name in place of the one opened at start serves nothing either.
  fs::rename(root, base / "moved");
  // Creates a new, ordinary folder with the same name and a file that could be served; it is
  // refused because it is not the folder the handle refers to.
  write(root / "doc.pdf", 10);
  EXPECT_EQ(get(doc.string()).status, 403);
}

TEST_F(Twfile, LogIsEmptiedPastItsCap) {
  fs::create_directories(root / "logs");
  {
    std::ofstream out(root / "logs" / "twfile.log");
    // One byte past the cap is enough to have the old content thrown away before the next line is
    // added.
    out << std::string(kMaxTwfileLogBytes + 1, 'x');
  }
  append_log_line("after the cap");
  std::string got = log();
  EXPECT_TRUE(got.ends_with(" after the cap\n")) << got.size();
  // Under 40 bytes leaves room for the time and the message, so none of the old content remains.
  EXPECT_LT(got.size(), 40u);
  // The log is now far below the cap, so the second line is appended and the first must survive.
  append_log_line("second");
  EXPECT_TRUE(log().ends_with(" second\n"));
  EXPECT_TRUE(log().find("after the cap") != std::string::npos);
}

// The log is written only as a file of ours: a link planted at its name, or in place of its folder,
// leads nowhere, and the file behind (past the cap, so a write would cut it) stays whole.
TEST_F(Twfile, ALinkPlantedAtTheLogIsNotWrittenThrough) {
  const std::string kept(kMaxTwfileLogBytes + 1, 'k');
  for (const auto kind : {test::PlantedLink::Symbolic, test::PlantedLink::Hard}) {
    SCOPED_TRACE(test::name_of(kind));
    test::plant_link(kind, root / "logs" / "twfile.log", base / "elsewhere" / "notes.txt", kept);
    append_log_line("refused (x)");
    EXPECT_EQ(test::read_file(base / "elsewhere" / "notes.txt"), kept);
  }
  fs::remove_all(root / "logs");
  fs::create_directory_symlink(base / "elsewhere", root / "logs");
  // Leaves the linked folder empty, so any file the logger created through the link would show in
  // the check below.
  fs::remove(base / "elsewhere" / "notes.txt");
  append_log_line("refused (y)");
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
}

}  // namespace
}  // namespace tw
