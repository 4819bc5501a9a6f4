// The real program: twcall lists the commands and refuses a bad choice locally.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "notifications_fixture.hpp"
#include "support/program_path.hpp"

namespace tw::api::notifications::testing {
namespace {

using test::read_file;

// Runs the built twcall program as a separate process and judges it by its output and exit status.
// The two script tests write commands to a temporary directory, feed them in on standard input and
// compare the JSON lines printed, with a fake service standing by to answer or to show that
// nothing was sent. The service must be listening before the script is written, because init_api
// carries its address.
TEST(NotificationsTwcall, ListShowsEveryNotificationCommand) {
  auto listed = test::twcall_listed(tw::test::program_path("twcall"));
  // Checked in one direction: twcall may list other commands as well.
  for (const auto& c : notifications_commands()) EXPECT_TRUE(listed.contains(std::string(c.name))) << c.name;
}

TEST(NotificationsTwcall, AChoiceOutsideTheThreeAnswersIsRefusedUnsent) {
  test::FakeService svc;
  auto appdata = test::make_temp_dir("tw-notifications");
  std::ofstream(appdata / "script") << "init_api {\"baseUrl\":\"" << svc.base_url() << "\"}\n"
                                    << R"(daily_question_answer {"id":"q","choice":3})" "\n"
                                    << R"(daily_question_answer {"id":"q","choice":256})" "\n";
  // The single quotes keep the shell from splitting paths, and "--script -" takes the script from
  // the redirected input.
  std::string command = "APPDATA='" + appdata.string() + "' " + tw::test::program_path("twcall") + " --script - < '" +
                        (appdata / "script").string() + "' > '" + (appdata / "out").string() + "' 2> '" +
                        (appdata / "err").string() + "'";
  // A refused command makes the whole run fail.
  int status = std::system(command.c_str());
  // WIFEXITED comes first, since the exit code means something only if the program ended by itself
  // and not by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << read_file(appdata / "err");
  // One line per command, beginning with init_api's null. The second refusal is printed too, so
  // the run continues after the first and the failure shows in the exit status.
  EXPECT_EQ(read_file(appdata / "out"),
            "{\"ok\":null}\n"
            R"({"err":"choice must be 0, 1 or 2"})"
            "\n"
            R"({"err":"invalid args `choice` for command `daily_question_answer`: invalid value: integer `256`, expected u8"})"
            "\n");
  EXPECT_TRUE(svc.requests().empty());
  std::filesystem::remove_all(appdata);
}

// Signed in through the program itself, the second poll presents: the notification line comes before
// its event, and both before the reply.
TEST(NotificationsTwcall, PrintsEachNotificationBeforeItsEvent) {
  test::FakeService svc;
  svc.on("POST", "/auth/sign-in",
         Reply::json(200, {{"accessToken", "acc-1"},
                           {"refreshToken", "ref-1"},
                           {"user", {{"id", "u-1"}, {"email", "a@b.c"}, {"createdAt", "2024-01-01T00:00:00Z"}}}}));
  // The first poll presents nothing and answers 0 although a message is waiting; message 2, in the
  // second reply, is the one presented.
  json first = {{"messages", {{{"id", 1}, {"title", "old"}, {"body", "x"}}}}, {"cursor", 10}};
  json second = {{"messages", {{{"id", 2}, {"title", "T"}, {"body", "<b>"}, {"data", {{"kind", "weekly_recap"}}}}}},
                 {"cursor", 11}};
  // Two replies for one route, one for each notifications_poll_now in the script.
  svc.on("GET", "/notifications/pending", {Reply::json(200, first), Reply::json(200, second)});
  auto appdata = test::make_temp_dir("tw-notifications");
  std::ofstream(appdata / "script") << "init_api {\"baseUrl\":\"" << svc.base_url() << "\"}\n"
                                    << R"(sign_in {"identifier":"ada","password":"pw"})" "\n"
                                    << "notifications_permission\nnotifications_poll_now\nnotifications_poll_now\n";
  // No session bus: the tokens stay in this run's memory.
  std::string command = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent APPDATA='" + appdata.string() +
                        "' LOCALAPPDATA='" + appdata.string() + "' " + tw::test::program_path("twcall") + " --script - < '" +
                        (appdata / "script").string() + "' > '" + (appdata / "out").string() + "' 2> /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(appdata / "out");
  std::string out = read_file(appdata / "out");
  // Drops the lines of init_api and sign_in. If "granted" was never printed, find gives npos and
  // substr throws, which also fails the test.
  std::string tail = out.substr(out.find("{\"ok\":\"granted\"}"));
  EXPECT_EQ(tail,
            "{\"ok\":\"granted\"}\n"
            "{\"ok\":0}\n"
            R"({"notification":{"body":"<b>","title":"T"}})" "\n"
            R"({"event":"notification:new","payload":{"id":2,"kind":"weekly_recap","notificationId":null,"route":"/stats"}})" "\n"
            "{\"ok\":1}\n");
  EXPECT_EQ(svc.requests_to("GET", "/notifications/pending").size(), 2u);
  std::filesystem::remove_all(appdata);
}

}  // namespace
}  // namespace tw::api::notifications::testing
