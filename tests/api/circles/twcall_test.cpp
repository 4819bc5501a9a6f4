// The real program: twcall lists the circle commands, refuses bad arguments and words locally, and
// answers a circle chat with null before the stream's own error when no base URL is set.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "circles_fixture.hpp"
#include "support/program_path.hpp"

namespace tw::api::circles::testing {
namespace {

using test::read_file;

// Two checks work together: the loop goes from the command table to the listing, so a name that
// twcall lists and the table lacks would pass it; the exact count catches that. Adding or removing
// a circle command means changing 35 too.
TEST(CirclesTwcall, ListShowsTheThirtyFiveCircleCommands) {
  auto listed = test::twcall_listed(tw::test::program_path("twcall"));
  EXPECT_EQ(std::ranges::count_if(listed, [](const std::string& name) { return name.starts_with("circles_"); }), 35);
  for (const auto& c : circles_commands()) EXPECT_TRUE(listed.contains(std::string(c.name))) << c.name;
}

TEST(CirclesTwcall, RefusalsAndTheChatWithoutABaseUrl) {
  auto appdata = test::make_temp_dir("tw-circles");
  // One command per line, the name followed by its JSON arguments. The first three are refused and
  // the fourth is accepted, so the run also shows that a refusal does not stop the lines after it.
  std::ofstream(appdata / "script") << "circles_get {}\n"
                                    << R"(circles_session_start {"circleId":"c","kind":"Manual"})" "\n"
                                    << R"(circles_hide {"circleId":"c","targetKind":"member","targetId":"t"})" "\n"
                                    << R"(circles_chat_stream {"streamId":"s1","circleId":"c","clientId":"x","body":" hi "})" "\n";
  // Output and errors go to separate files because the output is compared whole below.
  std::string command = "APPDATA='" + appdata.string() + "' LOCALAPPDATA='" + appdata.string() + "-local' " + tw::test::program_path("twcall") + " --script - < '" + (appdata / "script").string() + "' > '" + (appdata / "out").string() +
                        "' 2> '" + (appdata / "err").string() + "'";
  // A refused command makes the whole run fail.
  int status = std::system(command.c_str());
  // WEXITSTATUS means something only for a normal exit, so WIFEXITED is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << read_file(appdata / "err");
  EXPECT_EQ(read_file(appdata / "out"),
            R"({"err":"invalid args `circleId` for command `circles_get`: command circles_get missing required key circleId"})"
            "\n"
            R"({"err":"unknown session kind: Manual"})"
            "\n"
            R"({"err":"unknown hide target: member"})"
            "\n"
            R"({"ok":null})"
            "\n"
            R"({"event":"circle-chat-error","payload":{"error":"API base URL not initialised","streamId":"s1"}})"
            "\n");
  std::filesystem::remove_all(appdata);
  // The "-local" directory is a sibling of appdata, not inside it, so the removal above does not
  // reach it.
  std::filesystem::remove_all(appdata.string() + "-local");
}

}  // namespace
}  // namespace tw::api::circles::testing
