// The study-plan calendar: fetched from either path, written byte for byte into Downloads through a
// temporary file, shown in the file manager, its path answered.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>

#include "profile_fixture.hpp"

namespace tw::api::profile::testing {
namespace {

namespace fs = std::filesystem;

// Exports plans through the real command against the fake service, then compares the answered
// text, the files in the temporary Downloads folder and the paths the fixture's revealer recorded.
// Replies must be scripted before export_plan runs, and answered() builds the expected success
// text. The sample body mixes valid UTF-8, lone 0xE9 bytes, CRLF line ends and no final line
// break, so decoding or newline conversion on the way to disk would break the byte comparisons.
// Its literal is split before "fung" because the f would otherwise extend the hex escape.
const std::string kCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Pr\xc3\xbc" "fung \xe9t\xe9\r\n"
    "DESCRIPTION:a long line that is folded\r\n  onto the next one\r\nEND:VEVENT\r\nEND:VCALENDAR";

using test::read_file;

// Directory iteration has no fixed order, so the names are sorted before they are compared. A
// leftover temporary file would appear here as an extra name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Calendar : public ProfileTest {
 protected:
  std::string export_plan(std::int64_t id, const std::string& title) {
    return call("study_plan_calendar", {{"id", id}, {"title", title}});
  }
  // The JSON dump adds quotes and escapes, and throws on invalid UTF-8, so callers must pass a
  // path that is already valid text.
  std::string answered(const fs::path& file) { return "ok " + json(file.string()).dump(); }
  const json not_found = {{"error", {{"code", "not_found"}, {"message", "no plan"}}}};
};

TEST_F(Calendar, TheSecondPathServesWhenTheFirstFails) {
  svc.on("GET", "/study-plans/-7/calendar.ics", Reply::json(404, not_found));
  svc.on("GET", "/studyplans/-7/calendar.ics", Reply::text(200, kCalendar, "text/calendar"));
  EXPECT_EQ(export_plan(-7, "Plan"), answered(downloads / "Plan.ics"));
  EXPECT_EQ(read_file(downloads / "Plan.ics"), kCalendar) << "byte for byte";
  EXPECT_EQ(revealed, (std::vector<fs::path>{downloads / "Plan.ics"}));
  // Two requests show that the 404 led to the second path; a single one would mean the first reply
  // was taken as final.
  EXPECT_EQ(svc.requests().size(), 2u);
  EXPECT_EQ(svc.requests()[0].header("Authorization"), "Bearer tok-1");
}

TEST_F(Calendar, BothPathsFailingAnswerTheFirstError) {
  svc.on("GET", "/study-plans/3/calendar.ics", Reply::json(404, not_found));
  svc.on("GET", "/studyplans/3/calendar.ics", Reply::drop());
  EXPECT_EQ(export_plan(3, "Plan"), "err [not_found] no plan (404)");
  go_offline();
  EXPECT_EQ(export_plan(3, "Plan"), std::string("err ") + kNetwork);
  EXPECT_TRUE(names_in(downloads).empty());
  EXPECT_TRUE(revealed.empty());
}

TEST_F(Calendar, AnEmptyCalendarWritesNothingAndTriesNoSecondPath) {
  svc.on("GET", "/study-plans/3/calendar.ics", Reply::empty(200));
  EXPECT_EQ(export_plan(3, "Plan"), "err empty calendar");
  EXPECT_EQ(svc.requests().size(), 1u);
  EXPECT_TRUE(names_in(downloads).empty());
}

TEST_F(Calendar, FileNamesComeFromTheTitle) {
  std::string long_title;
  // Nine rounds of 10 characters make 270 bytes. Keeping 83 characters gives 249 + 4 = 253 bytes,
  // while 84 would give 256, and the cut must not split a character.
  for (int i = 0; i < 9; ++i) long_title += "日本語の長い題名です";
  struct Case {
    std::string title, file;
  } cases[] = {
      {"Exam: Week 1/2", "Exam_ Week 1_2.ics"}, {"", "study-plan.ics"},     {"   ", "study-plan.ics"},
      {"...", "study-plan.ics"},                {"essay", "study-plan.ics"}, {"..Final..", "Final.ics"},
      {"Résumé 2025", "Résumé 2025.ics"},       {"plan.ics", "plan.ics.ics"}, {"../../x", "_.._x.ics"},
      // 90 characters of 3 bytes: cut to 83 of them so that ".ics" fits in 255 bytes.
      {long_title, long_title.substr(0, 83 * 3) + ".ics"},
  };
  // An HTML body is saved like any other: neither the content type nor the content decides whether
  // the file is written.
  svc.on("GET", "/study-plans/1/calendar.ics", Reply::text(200, "<html>not a calendar</html>", "text/html"));
  for (const auto& c : cases) {
    EXPECT_EQ(export_plan(1, c.title), answered(downloads / c.file)) << c.title;
    EXPECT_EQ(read_file(downloads / c.file), "<html>not a calendar</html>") << c.title;
  }
}

TEST_F(Calendar, AnExistingFileIsReplacedWithoutANumberedName) {
  std::ofstream(downloads / "Plan.ics") << "an older, longer calendar of the same name";
  svc.on("GET", "/study-plans/1/calendar.ics", Reply::text(200, kCalendar, "text/calendar"));
  // The recorder still notes the path, then returns an error, which must not turn the finished
  // export into a failure.
  reveal_fails = true;
  EXPECT_EQ(export_plan(1, "Plan"), answered(downloads / "Plan.ics")) << "a failed reveal changes nothing";
  EXPECT_EQ(read_file(downloads / "Plan.ics"), kCalendar);
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"Plan.ics"}));
}

TEST_F(Calendar, WithoutTheDownloadsFolderNothingIsCreated) {
  svc.on("GET", "/study-plans/1/calendar.ics", Reply::text(200, kCalendar, "text/calendar"));
  fs::remove_all(downloads);
  EXPECT_EQ(export_plan(1, "Plan"), "err No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(downloads));
  // Downloads is located through HOME, so without it the error changes from a missing folder to an
  // unknown path. TearDown restores the variable.
  unsetenv("HOME");
  EXPECT_EQ(export_plan(1, "Plan"), "err unknown path");
  EXPECT_TRUE(revealed.empty());
}

TEST_F(Calendar, APathThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
  fs::path odd_home = root / "h\xff";
  fs::create_directories(odd_home / "Downloads");
  setenv("HOME", odd_home.c_str(), 1);
  svc.on("GET", "/study-plans/1/calendar.ics", Reply::text(200, kCalendar, "text/calendar"));
  // The single byte 0xFF becomes U+FFFD (EF BF BD) in the answer only; the file itself lies under
  // the raw directory name.
  EXPECT_EQ(export_plan(1, "Plan"), answered((root / "h\xef\xbf\xbd" / "Downloads" / "Plan.ics")));
  EXPECT_EQ(read_file(odd_home / "Downloads" / "Plan.ics"), kCalendar);
}

// The file-size limit makes the write stop partway, as a full disk would.
TEST_F(Calendar, AWriteFailingHalfwayKeepsTheOldFile) {
  std::ofstream(downloads / "Plan.ics") << "old";
  svc.on("GET", "/study-plans/1/calendar.ics", Reply::text(200, kCalendar, "text/calendar"));
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error the command
  // can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again without privileges. Sixteen bytes is
  // less than the calendar, so the write cannot complete.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit covers the whole process, including test output sent to a file, so the outcome is
  // saved and the limit lifted before anything is checked.
  std::string outcome = export_plan(1, "Plan");
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(outcome, "err File too large (os error 27)");
  EXPECT_EQ(read_file(downloads / "Plan.ics"), "old");
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"Plan.ics"})) << "no temporary file left";
  EXPECT_TRUE(revealed.empty());
}

}  // namespace
}  // namespace tw::api::profile::testing
