/*
 * Checks the path of a command from its name to its reply: the catalog of names, the index that
 * finds them, and the dispatcher that runs the handler and turns its outcome into a Reply. Most
 * calls go through a HeadlessHost; the blocking and throwing commands live in a local table with a
 * Dispatcher of their own. The host pointer, the API base URL and the APPDATA variable are shared
 * by the whole process, so tests that change them have to mind the order of their steps.
 */
#include "shell/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "core/globals.hpp"
#include "shell/command_catalog.hpp"
#include "shell/headless_host.hpp"
#include "shell/name_index.hpp"
#include "support/dispatched_reply.hpp"
#include "support/error_of.hpp"
#include "support/planted_link.hpp"
#include "support/read_file.hpp"

namespace tw {
namespace {

using test::error_of;

// An error reply becomes the text "<err>", so a comparison fails with a readable value. A
// successful reply that holds something other than JSON makes std::get throw, which fails the test
// too.
nlohmann::json ok_of(const Reply& r) { return r ? std::get<nlohmann::json>(*r) : nlohmann::json("<err>"); }

TEST(Catalog, HasEveryNameOnceWithItsKind) {
  auto catalog = command_catalog();
  ASSERT_EQ(catalog.size(), 378u);
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& e : catalog) {
    names.insert(e.name);
    sync += e.mode == Mode::Sync;
    // A name outside the lengths the index takes would never be found.
    EXPECT_TRUE(e.name.size() >= NameIndex::kMinLength && e.name.size() <= NameIndex::kMaxLength) << e.name;
  }
  // The set drops repeats, so equality with the catalog's size means that no name is listed twice.
  EXPECT_EQ(names.size(), 378u);
  EXPECT_EQ(sync, 23);
}

// This holds in one direction only: a registered command must be in the catalog with the same
// mode, while a cataloged name without a handler is not reported here.
TEST(Catalog, EveryRegisteredCommandIsCatalogedWithItsKind) {
  auto catalog = command_catalog();
  for (const auto& c : registered_commands()) {
    auto it = std::find_if(catalog.begin(), catalog.end(), [&](const auto& e) { return e.name == c.name; });
    ASSERT_NE(it, catalog.end()) << c.name;
    EXPECT_EQ(it->mode, c.mode) << c.name;
    // Each comparison counts as 0 or 1, so the sum of 1 demands exactly one kind of handler per
    // command.
    EXPECT_EQ((c.json != nullptr) + (c.bytes != nullptr) + (c.text != nullptr), 1) << c.name;
  }
}

TEST(NameIndex, MatchesExactlyAndCaseSensitively) {
  std::vector<std::string_view> names;
  for (const auto& e : command_catalog()) names.push_back(e.name);
  NameIndex index(names);
  // The index answers with the position in the list it was built from, so names and catalog
  // entries must keep the same order.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(index.find(names[i]), static_cast<int>(i));
  // Near misses of "greet" differ by case, by one letter less or by a trailing space; the others
  // are empty, very short or very long. All must give -1, not a neighbouring entry.
  for (std::string_view unknown : {"", "g", "Greet", "greet ", "gree", "greeT", "a_name_that_is_far_too_long_to_match_x"})
    EXPECT_EQ(index.find(unknown), -1) << unknown;
}

class Dispatch : public ::testing::Test {
 protected:
  // The host is a member and outlives TearDown, so the global pointer is cleared before the object
  // it points to is destroyed.
  void SetUp() override { set_host(&host); }
  void TearDown() override { set_host(nullptr); }
  HeadlessHost host;
};

TEST_F(Dispatch, BuiltInCommands) {
  EXPECT_EQ(ok_of(host.call("greet", {{"name", "Ada"}})), "Hello, Ada! You've been greeted from C++!");
  EXPECT_EQ(ok_of(host.call("greet", {{"name", ""}})), "Hello, ! You've been greeted from C++!");
  // A missing key and a value of the wrong type give different texts, both naming the argument and
  // the command.
  EXPECT_EQ(error_of(host.call("greet", nlohmann::json::object())),
            "invalid args `name` for command `greet`: command greet missing required key name");
  EXPECT_EQ(error_of(host.call("greet", {{"name", 5}})),
            "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(host.call("Greet")), "Command Greet not found");
  EXPECT_EQ(error_of(host.call("greet ")), "Command greet  not found");
  EXPECT_EQ(error_of(host.call("")), "Command  not found");
  // An argument the command does not know is ignored.
  EXPECT_EQ(ok_of(host.call("web_view_supported", {{"x", 1}})), true);
  EXPECT_EQ(ok_of(host.call("speech_capture_supported")), true);
  EXPECT_EQ(ok_of(host.call("auto_import_open_privacy_settings")), nullptr);
}

TEST_F(Dispatch, InitApiWritesTrimmedFileAndKeepsUntrimmedUrl) {
  // The process id keeps runs at the same time apart, and the removal clears what an earlier run
  // with the same id may have left.
  auto dir = std::filesystem::temp_directory_path() / ("tw-init-api-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  setenv("APPDATA", dir.c_str(), 1);
  EXPECT_EQ(ok_of(host.call("init_api", {{"baseUrl", "  https://api.example  "}})), nullptr);
  // The file holds the trimmed address while the value in memory keeps its spaces, so the two must
  // not be compared with each other.
  EXPECT_EQ(test::read_file(dir / "com.tarnwell.desktop" / "api-base"), "https://api.example");
  EXPECT_EQ(api_base_url_raw(), "  https://api.example  ");

  // A link planted at the file is replaced, and what it leads to stays as it was.
  for (const auto kind : {test::PlantedLink::Symbolic, test::PlantedLink::Hard}) {
    SCOPED_TRACE(test::name_of(kind));
    const auto file = dir / "com.tarnwell.desktop" / "api-base";
    test::plant_link(kind, file, dir / "home" / ".profile", "export PATH=/bin\n");
    EXPECT_EQ(ok_of(host.call("init_api", {{"baseUrl", "https://api.example"}})), nullptr);
    EXPECT_EQ(test::read_file(dir / "home" / ".profile"), "export PATH=/bin\n");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(test::read_file(file), "https://api.example");
  }

  // A folder that cannot be made (its parent is a file) still sets the URL.
  std::filesystem::create_directories(dir);
  // With APPDATA pointing at a regular file, no folder can be created below it, whatever rights
  // the test runs with.
  std::ofstream(dir / "file") << "x";
  setenv("APPDATA", (dir / "file").c_str(), 1);
  EXPECT_EQ(ok_of(host.call("init_api", {{"baseUrl", "https://other"}})), nullptr);
  EXPECT_EQ(api_base_url_raw(), "https://other");
  unsetenv("APPDATA");
  std::filesystem::remove_all(dir);

  // While the globals are poisoned a new URL is dropped silently, and the value from before is
  // still there afterwards.
  set_globals_poisoned_for_test(true);
  set_api_base_url("https://dropped");
  set_globals_poisoned_for_test(false);
  EXPECT_EQ(api_base_url_raw(), "https://other");
}

// A sync command answers while an async one is still blocked.
std::promise<void>* gate = nullptr;
// A promise hands out its future only once, so this command can run once per gate; a second run
// would throw instead of waiting.
Result<nlohmann::json> blocked_command(const Args&) {
  gate->get_future().wait();
  return "released";
}
Result<nlohmann::json> throwing_command(const Args&) { throw std::runtime_error("boom"); }

TEST_F(Dispatch, SyncAnswersWhileAsyncBlocksAndThrowingCommandsAnswerFailedTaskText) {
  std::promise<void> release;
  // The command dereferences the gate as soon as it runs, so it must be set before the dispatch.
  gate = &release;

  static const CommandDef table[] = {{"blocked", Mode::Async, blocked_command},
                                     {"thrower", Mode::Async, throwing_command},
                                     {"sync_thrower", Mode::Sync, throwing_command}};
  Dispatcher dispatcher(table);

  auto future = test::dispatched_future(dispatcher, "blocked");
  EXPECT_EQ(ok_of(host.call("greet", {{"name", "x"}})), "Hello, x! You've been greeted from C++!");
  // The gate opens only after this check, so a slow machine cannot make it fail; a timeout shows
  // that the command is still waiting.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // This must come before get(), which would otherwise wait forever.
  release.set_value();
  EXPECT_EQ(ok_of(future.get()), "released");

  // On the calling thread too, and the caller goes on with its next call.
  for (const char* name : {"thrower", "sync_thrower"}) {
    SCOPED_TRACE(name);
    // The pattern must match the whole text. The task number varies between runs, so any digits
    // are accepted.
    EXPECT_THAT(error_of(test::dispatched_future(dispatcher, name).get()),
                ::testing::MatchesRegex("task [0-9]+ panicked with message \"boom\""));
  }
  EXPECT_EQ(ok_of(host.call("greet", {{"name", "y"}})), "Hello, y! You've been greeted from C++!");
}

}  // namespace
}  // namespace tw
