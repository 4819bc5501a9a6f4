// twcall runs a script of commands against the fake study service and prints each reply in its wire
// form: ordered records keep their declared key order.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "json/json.hpp"
#include "support/command_calls.hpp"
#include "support/fake_service.hpp"
#include "support/program_path.hpp"
#include "support/read_file.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Reply;

// Splits a file into lines without their newlines. A file that cannot be opened gives an empty
// list, so a comparison with expected lines fails instead of throwing.
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Twcall, ScriptPrintsSignInRecordsInDeclaredOrder) {
  fs::path dir = tw::test::make_temp_dir("tw-twcall");
  test::FakeService svc;
  // The service sends the record's keys in another order, with a key the record drops.
  const std::string user =
      R"({"createdAt":"2024-01-01T00:00:00Z","avatarUrl":null,"zz":1,"email":"ada@example.com","id":"u-1","displayName":"Ada"})";
  // The sign-in reply wraps the same user record that /auth/me returns bare, so both commands have
  // to print the same line.
  svc.on("POST", "/auth/sign-in",
         Reply::text(200, R"({"user":)" + user + R"(,"accessToken":"a","refreshToken":"r"})", "application/json"));
  svc.on("GET", "/auth/me", Reply::text(200, user, "application/json"));
  svc.on("GET", "/question-sources",
         Reply::text(200, R"({"items":[{"prompt":"p","bankStatus":"ready","documentId":"d","confidence":1}]})",
                     "application/json"));

  // init_api comes first because it gives the later commands the service's address. The stream is
  // a temporary, closed at the end of the statement, so the script is complete on disk before
  // twcall starts.
  std::ofstream(dir / "script") << "init_api {\"baseUrl\":\"" << svc.base_url() << "\"}\n"
                                << "sign_in {\"identifier\":\"ada\",\"password\":\"pw\"}\n"
                                << "me\n"
                                << "exams_question_sources\n";
  // `--script -` takes the script from standard input, here redirected from the file.
  std::string command = "APPDATA='" + (dir / "appdata").string() + "' " + tw::test::program_path("twcall") + " --script - < '" +
                        (dir / "script").string() + "' > '" + (dir / "out").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);

  const std::string record =
      R"({"ok":{"id":"u-1","email":"ada@example.com","displayName":"Ada","avatarUrl":null,"createdAt":"2024-01-01T00:00:00Z"}})";
  // The list is taken out of `items`. Keys the service left out come back as empty strings, and
  // its integer confidence 1 is printed as 1.0.
  const std::string sources =
      R"({"ok":[{"documentId":"d","moduleId":"","materialId":"","filename":"","confidence":1.0,"prompt":"p","bankStatus":"ready"}]})";
  // Four commands, four lines: null for init_api, the record for both sign_in and me, then the
  // sources. The tokens from the sign-in do not appear in its reply.
  EXPECT_EQ(lines_of(dir / "out"), (std::vector<std::string>{R"({"ok":null})", record, record, sources}));
  fs::remove_all(dir);
}

TEST(Twcall, SaveDialogIsPrintedAndAnsweredAsScripted) {
  fs::path dir = tw::test::make_temp_dir("tw-twcall");
  fs::create_directories(dir / "config");
  test::FakeService svc;
  svc.on("GET", "/modules/m/guide/sheet", Reply::text(200, "%PDF-1.4 sheet", "application/pdf"));
  std::ofstream(dir / "script") << "init_api {\"baseUrl\":\"" << svc.base_url() << "\"}\n"
                                << "guide_sheet_save {\"moduleId\":\"m\",\"format\":\"pdf\"}\n";
  // Runs the same script with one scripted dialog answer, either the word cancel or a path to save
  // to. HOME and the config folder lie in the temporary tree, which keeps the user's own settings
  // out of the result. Each run overwrites `out`.
  auto run = [&](const std::string& answer) {
    std::string command = "HOME='" + (dir / "home").string() + "' XDG_CONFIG_HOME='" + (dir / "config").string() +
                          "' APPDATA='" + (dir / "appdata").string() + "' " + tw::test::program_path("twcall") + " --save-dialog '" + answer +
                          "' --script '" + (dir / "script").string() + "' > '" + (dir / "out").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return lines_of(dir / "out");
  };
  // The line twcall prints in place of showing a dialog. The suggested folder is Downloads below
  // the HOME that was passed in.
  const std::string request = R"({"saveDialog":{"fileName":"quick-sheet.pdf","filterExtensions":["pdf"],"filterName":"PDF","folder":")" +
                              (dir / "home" / "Downloads").string() + R"("}})";

  // The request is printed while the save command runs, so it stands between the reply to init_api
  // and the command's own. Cancelling is a null reply, not an error.
  EXPECT_EQ(run("cancel"), (std::vector<std::string>{R"({"ok":null})", request, R"({"ok":null})"}));
  // Checked before the second run, which creates this very file.
  EXPECT_FALSE(fs::exists(dir / "sheet.pdf"));

  const fs::path target = dir / "sheet.pdf";
  // When a path is chosen, the reply names it, and the file then holds the bytes the service sent.
  EXPECT_EQ(run(target.string()),
            (std::vector<std::string>{R"({"ok":null})", request, R"({"ok":")" + target.string() + R"("})"}));
  EXPECT_EQ(tw::test::read_file(target), "%PDF-1.4 sheet");
  fs::remove_all(dir);
}

// A stream command's null reply is printed before the stream's events, also when its reader fails at
// once (no base URL in a fresh data folder).
TEST(Twcall, StreamReplyPrecedesItsEvents) {
  fs::path dir = tw::test::make_temp_dir("tw-twcall");
  for (int run = 0; run < 3; ++run) {
    // A new data folder for each run, so none can find a base URL stored by an earlier one.
    fs::path data = dir / ("appdata" + std::to_string(run));
    std::string command = "APPDATA='" + data.string() + "' LOCALAPPDATA='" + data.string() + "-local' " + tw::test::program_path("twcall") +
                          " chat_send '{\"streamId\":\"s1\",\"conversationId\":\"c\",\"message\":\"hi\"}' > '" +
                          (dir / "out").string() + "' 2>/dev/null";
    // The exit status is 0 although the stream fails: the command itself succeeded, and the
    // failure arrives as an event.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(lines_of(dir / "out"),
              (std::vector<std::string>{
                  R"({"ok":null})",
                  R"({"event":"chat-error","payload":{"code":"","error":"API base URL not initialised","status":0,"streamId":"s1"}})"}));
  }
  fs::remove_all(dir);
}

// Asked for its usage, twcall prints it and succeeds without setting anything up.
TEST(Twcall, HelpPrintsTheUsageAndSucceeds) {
  fs::path dir = tw::test::make_temp_dir("tw-twcall");
  for (const char* asked : {"--help", "-h"}) {
    const std::string command = fmt::format("APPDATA='{}' {} {} >'{}' 2>'{}'", (dir / "appdata").string(),
                                            tw::test::program_path("twcall"), asked, (dir / "out").string(),
                                            (dir / "err").string());
    // std::system returns a wait status, not an exit code. WIFEXITED has to hold before
    // WEXITSTATUS means anything, as after a death by signal it does not.
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << asked << ": " << raw;
    const auto out = lines_of(dir / "out");
    // An assertion, since front() on an empty list is undefined.
    ASSERT_FALSE(out.empty()) << asked;
    EXPECT_TRUE(out.front().starts_with("usage: twcall ")) << asked;
    EXPECT_EQ(test::read_file(dir / "err"), "") << asked;
  }
  // Asking for help must not even create the data folder.
  EXPECT_FALSE(fs::exists(dir / "appdata"));
  fs::remove_all(dir);
}

// The shell's own plugin: commands answer on the headless host as they do in the window: checked
// as from the main window's start page, then answered without the dispatcher.
TEST(Twcall, AnswersTheShellsOwnCommands) {
  fs::path dir = tw::test::make_temp_dir("tw-twcall");
  // The arguments go through the shell as they are, so callers quote them: a bare `|` in a command
  // name would start a pipe.
  auto run = [&](const std::string& arguments) {
    std::string command = "APPDATA='" + (dir / "appdata").string() + "' LOCALAPPDATA='" + (dir / "local").string() + "' " +
                          tw::test::program_path("twcall") + " " + arguments + " > '" + (dir / "out").string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << arguments;
    return lines_of(dir / "out");
  };
  // The version macro is a string literal that the compiler joins with the raw strings on either
  // side.
  EXPECT_EQ(run("'plugin:app|version' '{}'"), (std::vector<std::string>{R"({"ok":")" TW_PROJECT_VERSION R"("})"}));
  // Here the event comes before the null reply, the reverse of the order for a stream command.
  EXPECT_EQ(run(R"('plugin:event|emit' '{"event":"study-saved","payload":{"id":7}}')"),
            (std::vector<std::string>{R"({"event":"study-saved","payload":{"id":7}})", R"({"ok":null})"}));
  // Each name must match a whole line of the list; further commands in it do not matter.
  const auto listed = run("--list");
  for (const char* name : {"greet", "plugin:app|version", "plugin:event|listen"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw
