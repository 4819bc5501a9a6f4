// The whole road in the real program: twcall lists the commands, answers the streak from the guest
// database's stored copy without a service, refuses unusable time zones, and runs a script against
// the fake service.
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "profile_fixture.hpp"
#include "support/program_path.hpp"

namespace tw::api::profile::testing {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Runs twcall with `arguments` (shell words) under a temporary APPDATA and HOME; answers its output
// and keeps its exit status (non-zero after an error answer). No session bus and no desktop data: a
// saved calendar is never shown in a real file manager.
class Twcall : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override { fs::remove_all(dir); }

  std::string run(const std::string& arguments, const std::string& input = "") {
    std::ofstream(dir / "in") << input;
    std::string command = "APPDATA='" + dir.string() + "' HOME='" + dir.string() + "' XDG_DATA_HOME='" + dir.string() +
                          "' XDG_DATA_DIRS='" + dir.string() + "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent " +
                          tw::test::program_path("twcall") + " " +
                          arguments + " < '" + (dir / "in").string() + "' > '" + (dir / "out").string() +
                          "' 2> '" + (dir / "err").string() + "'";
    exit_status = std::system(command.c_str());
    return read_file(dir / "out");
  }

  void store_streak(const std::string& value) {
    fs::path file = dir / "com.tarnwell.desktop/users/_guest/tarnwell.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv VALUES('activity_streak', ?1)", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }

  fs::path dir;
  int exit_status = -1;
};

TEST_F(Twcall, ListShowsEveryProfileCommand) {
  std::set<std::string> listed;
  std::istringstream lines(run("--list"));
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  EXPECT_EQ(exit_status, 0);
  for (const auto& c : profile_commands()) EXPECT_TRUE(listed.contains(std::string(c.name))) << c.name;
}

TEST_F(Twcall, StreakWithoutAServiceAnswersTheStoredCopy) {
  EXPECT_EQ(run("activity_streak"), "{\"err\":\"API base URL not initialised\"}\n");
  store_streak(R"({"days":3})");
  EXPECT_EQ(run("activity_streak"), "{\"ok\":{\"days\":3}}\n");
  EXPECT_EQ(exit_status, 0);
  store_streak("{bad");
  EXPECT_EQ(run("activity_streak"), "{\"err\":\"key must be a string at line 1 column 2\"}\n");
}

TEST_F(Twcall, UnusableTimeZonesAnswerFalse) {
  EXPECT_EQ(run(R"(set_user_timezone '{"timezone":" \t "}')"), "{\"ok\":false}\n");
  EXPECT_EQ(run("set_user_timezone '{\"timezone\":\"" + std::string(65, 'z') + "\"}'"), "{\"ok\":false}\n");
}

TEST_F(Twcall, ScriptReadsOnlineThenFromTheCopyAndSavesTheCalendar) {
  test::FakeService svc;
  svc.on("GET", "/progress", Reply::json(200, {{"done", 4}}));
  svc.on("GET", "/study-plans/5/calendar.ics", Reply::text(200, "BEGIN:VCALENDAR\r\nEND:VCALENDAR", "text/calendar"));
  fs::create_directories(dir / "Downloads");
  std::string script = "init_api {\"baseUrl\":\"" + svc.base_url() + "\"}\n" +
                       "get_progress\n"
                       "study_plan_calendar {\"id\":5,\"title\":\"Exam: Week 1/2\"}\n"
                       "init_api {\"baseUrl\":\"http://127.0.0.1:" + std::to_string(test::closed_port()) + "\"}\n" +
                       "get_progress\n";
  std::string calendar = (dir / "Downloads" / "Exam_ Week 1_2.ics").string();
  EXPECT_EQ(run("--script -", script), "{\"ok\":null}\n{\"ok\":{\"done\":4}}\n{\"ok\":" + json(calendar).dump() +
                                           "}\n{\"ok\":null}\n{\"ok\":{\"done\":4}}\n");
  EXPECT_EQ(exit_status, 0) << read_file(dir / "err");
  EXPECT_EQ(read_file(calendar), "BEGIN:VCALENDAR\r\nEND:VCALENDAR");
}

}  // namespace
}  // namespace tw::api::profile::testing
