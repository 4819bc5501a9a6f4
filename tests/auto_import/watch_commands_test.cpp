// The watch switch through the command table: the stored record and its time mark, one service event
// per switch and none after a failed save, the watcher following the settings, and the toast texts.
#include "auto_import/toast_copy.hpp"
#include "auto_import/watch_settings.hpp"
#include "command_fixture.hpp"

namespace tw::auto_import {
namespace {

using namespace std::chrono_literals;

// Sends commands through the command table and compares the whole reply text with the one status()
// builds, then looks at what was stored and what the service was told. The tests share
// process-wide state, namely the toast texts and the length of the watcher's second, so SetUp
// shortens the second before a watcher can start and TearDown puts both back. A running watcher
// writes its time mark on its own thread, so checks of that mark must allow for a newer value.
class WatchCommands : public fixtures::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    set_watch_second_for_test(50ms);
    std::filesystem::create_directories(folder / "A");
    std::filesystem::create_directories(folder / "B");
  }
  void TearDown() override {
    // The texts outlive the test (nothing clears them): give later tests the built-in ones again.
    set_toast_copy(builtin_toast_copy());
    CommandFixture::TearDown();
    set_watch_second_for_test(1000ms);
  }
  std::string set(bool enabled, const std::vector<std::string>& folders, bool auto_add = false) {
    return call("auto_import_watch_set", {{"enabled", enabled}, {"folders", folders}, {"autoAdd", auto_add}});
  }
  // Replies are compared as text, so the keys must stand in the order the command writes them.
  // With everything off this gives ok
  // {"enabled":false,"folders":[],"autoAdd":false,"running":false,"found":0}.
  static std::string status(bool enabled, const std::vector<std::string>& folders, bool auto_add, bool running,
                            int found) {
    return "ok " + nlohmann::ordered_json{{"enabled", enabled}, {"folders", folders}, {"autoAdd", auto_add},
                                          {"running", running}, {"found", found}}.dump();
  }
  // The kind and folder count of each event posted so far.
  std::vector<std::string> switches() {
    std::vector<std::string> out;
    // The fields that are the same for every switch made here are checked on the way, so a test
    // need only compare kind and folder count.
    for (const auto& e : posted_events()) {
      EXPECT_EQ(e["platform"], "desktop");
      EXPECT_EQ(e["context"], "");
      EXPECT_EQ(e["files"], 0);
      EXPECT_EQ(e["syllabi"], 0);
      out.push_back(e["kind"].get<std::string>() + " " + std::to_string(e["folders"].get<int>()));
    }
    std::sort(out.begin(), out.end());  // each went out on a thread of its own
    return out;
  }
  std::string a() const { return (folder / "A").string(); }
  std::string b() const { return (folder / "B").string(); }

  // A member of the fixture, so it is removed only after TearDown has run.
  test_files::TempFolder folder;
};

TEST_F(WatchCommands, EachSwitchIsToldOnceAndTheTimeMarkSurvivesOnlyWhileOn) {
  const auto test_start = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(call("auto_import_watch_get"), status(false, {}, false, false, 0));
  // A folder named twice is stored and returned twice, and the event counts it as 2.
  EXPECT_EQ(set(true, {a(), a()}), status(true, {a(), a()}, false, true, 0));
  EXPECT_EQ(settings_but_time(), (Settings{true, {a(), a()}, false, 0}));
  // A mark no real clock reading would give now, so a kept mark can be told from one the watcher
  // has just written.
  touch_watch_time(777);

  // Still on: no event, the mark kept; a new folder list replaces the watcher. A running watcher
  // may already have moved the mark on to the time of its own latest look.
  EXPECT_EQ(set(true, {b()}, true), status(true, {b()}, true, true, 0));
  const auto kept = watch_settings_load().lastMs;
  // A mark reset to 0 by the second switch would fail both halves.
  EXPECT_TRUE(kept == 777 || kept >= test_start) << kept;
  EXPECT_EQ(set(true, {b()}, true), status(true, {b()}, true, true, 0));

  // The reply's "found" is the size of this stored list, hence 2 from here on, whether watching is
  // on or off.
  ASSERT_TRUE(found_list_save({Found{.id = "1"}, Found{.id = "2"}}));
  EXPECT_EQ(set(false, {b()}), status(false, {b()}, false, false, 2));
  // Switching off clears the mark, though the folder list stays stored.
  EXPECT_EQ(watch_settings_load().lastMs, 0);
  EXPECT_TRUE(wait_for_watchers_to_end(10s));

  // Enabled without folders is stored as enabled, but no watcher runs. It still counts as a switch
  // and is told.
  EXPECT_EQ(set(true, {}), status(true, {}, false, false, 2));
  // Five calls, three events: the two made while watching was already on changed folders or
  // nothing at all, and sent none.
  EXPECT_EQ(switches(), (std::vector<std::string>{"watch_off 1", "watch_on 0", "watch_on 2"}));
}

TEST_F(WatchCommands, AFailedSaveAnswersItsErrorAndTellsNothing) {
  // Takes the database away after SetUp, so the save in the next call must fail.
  db::reset_db_for_test();
  EXPECT_EQ(set(true, {a()}), "err db not initialised");
  // Reading without a database answers the default settings and no error.
  EXPECT_EQ(call("auto_import_watch_get"), status(false, {}, false, false, 0));
  EXPECT_FALSE(watcher_running());
  EXPECT_TRUE(switches().empty());
}

TEST_F(WatchCommands, ArgumentsAreCheckedBeforeAnything) {
  // A wrong type, a wrong element inside a list and a missing key; each error names the argument
  // at fault.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"enabled", "yes"}, {"folders", nlohmann::json::array()}, {"autoAdd", false}},
       "`enabled` for command `auto_import_watch_set`: invalid type: string \"yes\", expected a boolean"},
      {{{"enabled", true}, {"folders", {1}}, {"autoAdd", false}},
       "`folders` for command `auto_import_watch_set`: invalid type: integer `1`, expected a string"},
      {{{"enabled", true}, {"folders", nlohmann::json::array()}},
       "`autoAdd` for command `auto_import_watch_set`: command auto_import_watch_set missing required key autoAdd"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(call("auto_import_watch_set", args), "err invalid args " + error);
  // The texts may come as an array or an object. A short array is refused by its length, an object
  // by the name of the missing field.
  EXPECT_EQ(call("auto_import_watch_resume", {{"copy", {"t", "b", "tm"}}}),
            "err invalid args `copy` for command `auto_import_watch_resume`: invalid length 3, expected struct Copy with 4 elements");
  EXPECT_EQ(call("auto_import_watch_resume", {{"copy", {{"title", "t"}, {"body", "b"}, {"titleMany", "tm"}}}}),
            "err invalid args `copy` for command `auto_import_watch_resume`: missing field `bodyMany`");
  // The refused calls left the stored settings at their defaults.
  EXPECT_EQ(watch_settings_load(), Settings{});
  EXPECT_TRUE(switches().empty());
}

TEST_F(WatchCommands, ResumeKeepsTheLastGivenTextsAndFollowsTheStoredSettings) {
  const Copy given{"T {{name}}", "B", "TM {{count}}", "BM"};
  // As an array the texts are taken by position: title, body, titleMany, bodyMany. The
  // placeholders are kept as they are.
  EXPECT_EQ(call("auto_import_watch_resume", {{"copy", {"T {{name}}", "B", "TM {{count}}", "BM"}}}),
            status(false, {}, false, false, 0));
  EXPECT_EQ(current_toast_copy(), given);
  // Null and a missing argument mean the same: keep the texts given last.
  EXPECT_EQ(call("auto_import_watch_resume", {{"copy", nullptr}}), status(false, {}, false, false, 0));
  EXPECT_EQ(call("auto_import_watch_resume"), status(false, {}, false, false, 0));
  EXPECT_EQ(current_toast_copy(), given);

  // Saved directly and not through the switch command, so that only resume can start the watcher.
  ASSERT_TRUE(watch_settings_save({true, {a()}, false, 5}));
  // As an object the texts are taken by name, and the unknown key "x" is ignored.
  EXPECT_EQ(call("auto_import_watch_resume", {{"copy", {{"title", "1"}, {"body", "2"}, {"titleMany", "3"}, {"bodyMany", "4"}, {"x", 0}}}}),
            status(true, {a()}, false, true, 0));
  EXPECT_EQ(current_toast_copy(), (Copy{"1", "2", "3", "4"}));
  ASSERT_TRUE(watch_settings_save({false, {a()}, false, 5}));
  // Resume also stops: the watcher started above ends because the stored settings are now off.
  EXPECT_EQ(call("auto_import_watch_resume"), status(false, {a()}, false, false, 0));
  // Resume started and stopped a watcher here, yet told the service nothing; only the switch
  // command sends events.
  EXPECT_TRUE(switches().empty());
}

}  // namespace
}  // namespace tw::auto_import
