// guide_sheet_save: download, the save dialog's request and answer, and the file written whole.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>

#include "api/exams/exams_fixture.hpp"
#include "support/read_file.hpp"

namespace tw::api::test_exams {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's length (unset when `value` is null).
class ScopedEnv {
 public:
  // The old value is copied into a std::string before the variable changes, because the pointer
  // getenv returns may stop being valid once setenv or unsetenv runs.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // A variable that did not exist before is removed again rather than left as an empty string,
  // since code reading it can tell the two apart.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. The callers here pass string
  // literals.
  const char* name_;
  // Empty means the variable was not set at construction, which differs from a variable set to "".
  std::optional<std::string> old_;
};

// Directory iteration has no fixed order, so the names are sorted to compare as a list. Dot files
// are listed too, so a temporary file left beside the target would show up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class GuideSheet : public ExamsTest {
 protected:
  void SetUp() override {
    ExamsTest::SetUp();
    fs::create_directories(root / "home");
    fs::create_directories(root / "config");
    fs::create_directories(root / "out");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a command can read it.
    std::ofstream(root / "config" / "user-dirs.dirs") << "# written by the test\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    home.emplace("HOME", (root / "home").c_str());
    config.emplace("XDG_CONFIG_HOME", (root / "config").c_str());
    svc.on("GET", "/modules/m%2F1/guide/sheet", Reply::text(200, sheet, "application/pdf"));
  }
  void TearDown() override {
    config.reset();
    home.reset();
    ExamsTest::TearDown();
  }

  // The module id holds a slash on purpose: it must reach the service as m%2F1 and not as two path
  // segments.
  std::string save(std::string format = "pdf") { return call("guide_sheet_save", {{"moduleId", "m/1"}, {"format", format}}); }

  // The explicit length keeps the zero byte: 9 characters of header, the zero, the 0xff and 6
  // characters of text make 17. Without it the string would end after the header.
  const std::string sheet = std::string("%PDF-1.4\n\0\xff sheet", 17);
  std::optional<ScopedEnv> home, config;
};

// No dialog answer is scripted here, which stands for a cancel. The format is accepted in mixed
// case: "Png" becomes png in the query and the file name, and PNG in the filter's label.
TEST_F(GuideSheet, TheDialogProposesTheSheetInDownloadsAndCancelWritesNothing) {
  EXPECT_EQ(save("Png"), "ok null");
  EXPECT_EQ(svc.requests().at(0).target, "/modules/m%2F1/guide/sheet?format=png");
  EXPECT_EQ(save("PDF"), "ok null");
  std::vector<SaveDialogRequest> expected = {
      {"quick-sheet.png", "PNG", {"png"}, root / "home" / "Fetched"},
      {"quick-sheet.pdf", "PDF", {"pdf"}, root / "home" / "Fetched"},
  };
  EXPECT_EQ(host.save_dialog_requests(), expected);
  EXPECT_TRUE(names_in(root / "out").empty());
  // The proposed Fetched folder is not created either, so the home folder stays empty.
  EXPECT_TRUE(names_in(root / "home").empty());
}

TEST_F(GuideSheet, TheChosenFileIsWrittenOrReplacedWhole) {
  fs::path target = root / "out" / "my sheet.pdf";
  // One scripted answer serves both saves below, so the second save meets the file the first one
  // wrote.
  host.script_save_dialog(target.string());
  EXPECT_EQ(save(), "ok " + json(target.string()).dump());
  EXPECT_EQ(tw::test::read_file(target), sheet);

  // The old text is longer than the 17-byte sheet, so a write that did not cut the file would
  // leave a tail behind.
  std::ofstream(target) << "an older and much longer sheet than the new one";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(save(), "ok " + json(target.string()).dump());
  EXPECT_EQ(tw::test::read_file(target), sheet);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(root / "out"), std::vector<std::string>{"my sheet.pdf"});

  // A file URL names its path.
  host.script_save_dialog("file://" + (root / "out").string() + "/from%20url.pdf");
  EXPECT_EQ(save(), "ok " + json((root / "out" / "from url.pdf").string()).dump());
  EXPECT_EQ(tw::test::read_file(root / "out" / "from url.pdf"), sheet);
}

TEST_F(GuideSheet, AFailedWriteAnswersTheSystemErrorAndKeepsTheOldFile) {
  host.script_save_dialog("sftp://host/sheet.pdf");
  EXPECT_EQ(save(), "err URL is not a valid path");

  host.script_save_dialog((root / "missing" / "sheet.pdf").string());
  // A missing parent folder is not created; the save fails with the system's own text.
  EXPECT_EQ(save(), "err No such file or directory (os error 2)");

  fs::path target = root / "out" / "sheet.pdf";
  std::ofstream(target) << "old!";
  host.script_save_dialog(target.string());
  // Files of this process may grow to 4 bytes only: the new sheet cannot be written.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Just the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one back afterwards. With SIGXFSZ ignored, an oversized write fails with an error instead
  // of ending the process.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is held and checked after the limit is restored, because the limit covers the
  // whole process, including files the test runner may write.
  std::string outcome = save();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(outcome, "err File too large (os error 27)");
  EXPECT_EQ(tw::test::read_file(target), "old!");
  EXPECT_EQ(names_in(root / "out"), std::vector<std::string>{"sheet.pdf"});
}

TEST_F(GuideSheet, WithoutAHomeTheDialogOpensWithoutAFolder) {
  // This guard nests inside the fixture's own HOME guard. It ends with the test body, before
  // TearDown, so the two restore in the right order.
  ScopedEnv no_home("HOME", nullptr);
  fs::path target = root / "out" / "sheet.pdf";
  host.script_save_dialog(target.string());
  EXPECT_EQ(save(), "ok " + json(target.string()).dump());
  ASSERT_EQ(host.save_dialog_requests().size(), 1u);
  EXPECT_EQ(host.save_dialog_requests()[0].folder, std::nullopt);
}

TEST_F(GuideSheet, AnEmptySheetOpensNoDialog) {
  // This takes the place of the route SetUp registered for the same path.
  svc.on("GET", "/modules/m%2F1/guide/sheet", Reply::empty(200));
  EXPECT_EQ(save(), "err empty sheet");
  EXPECT_TRUE(host.save_dialog_requests().empty());
}

}  // namespace
}  // namespace tw::api::test_exams
