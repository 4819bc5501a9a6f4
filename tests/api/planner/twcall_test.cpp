// The real program: twcall lists the planner commands, and with no service configured at all the daily
// review is built from the guest database.
#include <cstdlib>

#include "api/planner/planner_commands.hpp"
#include "db/sqlite.hpp"
#include "support/service_commands.hpp"
#include "support/program_path.hpp"

namespace tw::api {
namespace {

// What twcall prints (it exits with a failure status after an error reply).
std::string twcall(const std::filesystem::path& appdata, const std::string& command_and_args, bool succeeds = true) {
  // APPDATA is set for this one command, so the program works in the test's own directory. The
  // shell splits command_and_args, so JSON passed there needs its own single quotes.
  std::string command = "APPDATA='" + appdata.string() + "' " + tw::test::program_path("twcall") + " " + command_and_args + " > '" +
                        (appdata / "out").string() + "' 2> '" + (appdata / "err").string() + "'";
  // A status of zero from the shell means success; on a mismatch the program's error output is
  // shown.
  EXPECT_EQ(std::system(command.c_str()) == 0, succeeds) << test::read_file(appdata / "err");
  return test::read_file(appdata / "out");
}

TEST(PlannerTwcall, ListShowsEveryPlannerCommand) {
  auto listed = test::twcall_listed(tw::test::program_path("twcall"));
  // Checks one direction only: twcall may list other commands besides these.
  for (const auto& c : planner_commands()) EXPECT_TRUE(listed.contains(std::string(c.name))) << c.name;
}

TEST(PlannerTwcall, WithoutAServiceTheReviewComesFromTheGuestDatabase) {
  auto appdata = test::make_temp_dir("tw-review");
  // This command has no local data to fall back on, so it reports the missing base URL and exits
  // with a failure status.
  EXPECT_EQ(twcall(appdata, "planner_changes", false), "{\"err\":\"API base URL not initialised\"}\n");
  {
    // The inner block drops this connection before twcall runs again on the same file.
    auto db = db::Connection::open(appdata / "com.tarnwell.desktop/users/_guest/tarnwell.db");
    ASSERT_TRUE(db);
    // With the window ending at 1714600000000, s1:1 is due through its FSRS time although its
    // due_at is later, and it sorts ahead of s1:0. s1:2 is due exactly at the end and is left out.
    ASSERT_TRUE(db->exec(R"(
        INSERT INTO courses (id, title) VALUES ('c1', 'Biology');
        INSERT INTO modules (id, course_id, title) VALUES ('m1', 'c1', 'Cells');
        INSERT INTO set_meta (set_id, module_id, kind) VALUES ('s1', 'm1', 'flashcards');
        INSERT INTO card_progress (card_id, set_id, due_at, repetitions, interval_days, fsrs) VALUES
            ('s1:0', 's1', 1714500000000, 1, 1, NULL),
            ('s1:1', 's1', 1714800000000, 1, 1, '{"due":1714400000000,"stability":2.5}'),
            ('s1:2', 's1', 1714600000000, 1, 1, NULL))"));
  }
  EXPECT_EQ(twcall(appdata, R"('planner_review_due' '{"today":"2024-05-01","untilMs":1714600000000}')"),
            R"({"ok":{"cards":[)"
            R"({"cardId":"s1:1","difficulty":0.0,"dueAt":1714400000000,"lapses":0,"moduleId":"m1","setId":"s1","stability":2.5},)"
            R"({"cardId":"s1:0","difficulty":0.0,"dueAt":1714500000000,"lapses":0,"moduleId":"m1","setId":"s1","stability":0.0}],)"
            R"("offline":true,"topics":[{"correct":0,"courseId":"c1","courseTitle":"Biology","examDate":null,"moduleId":"m1",)"
            R"("title":"Cells","total":0}],"truncated":false}})"
            "\n");
  std::filesystem::remove_all(appdata);
}

}  // namespace
}  // namespace tw::api
