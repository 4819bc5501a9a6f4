// The watcher's registration: started for enabled settings with folders, kept for the same folders,
// replaced for others, stopped by stop_watcher, by disabled settings and by purging the scope.
#include "auto_import/watch_control.hpp"

#include "auto_import/scan.hpp"
#include "db/purge.hpp"
#include "service_fixture.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

using namespace std::chrono_literals;

// A folder walk that fails with an exception, as a broken file system or a bug in a reader would.
int throw_on_open(const std::filesystem::path&) { throw std::runtime_error("the folder vanished mid-walk"); }

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class WatchControl : public fixtures::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    set_watch_second_for_test(50ms);
    std::filesystem::create_directories(folder / "A");
    std::filesystem::create_directories(folder / "B");
  }
  void TearDown() override {
    stop_watcher();
    EXPECT_TRUE(wait_for_watchers_to_end(10s));
    set_watch_second_for_test(1000ms);
    ServiceFixture::TearDown();
  }
  void store(bool enabled, std::vector<std::string> folders) {
    ASSERT_TRUE(watch_settings_save({enabled, std::move(folders), false, 0}));
  }
  std::string a() const { return (folder / "A").string(); }
  std::string b() const { return (folder / "B").string(); }

  test_files::TempFolder folder;
};

TEST_F(WatchControl, FollowsTheStoredSettings) {
  store(true, {a(), b()});
  start_watcher(host);
  EXPECT_TRUE(watcher_running());
  start_watcher(host);  // the same folders: the running watcher stays
  EXPECT_FALSE(wait_for_watchers_to_end(300ms)) << "a watcher keeps running";

  store(true, {b(), a()});  // another order is another list: replaced
  start_watcher(host);
  EXPECT_TRUE(watcher_running());

  store(true, {});
  start_watcher(host);
  EXPECT_FALSE(watcher_running());
  EXPECT_TRUE(wait_for_watchers_to_end(1500ms)) << "both threads end by themselves";

  store(false, {a()});
  start_watcher(host);
  EXPECT_FALSE(watcher_running());
  EXPECT_TRUE(wait_for_watchers_to_end(10ms));
}

TEST_F(WatchControl, StopAndPurgeEndTheThread) {
  store(true, {a()});
  start_watcher(host);
  stop_watcher();
  EXPECT_FALSE(watcher_running());
  EXPECT_TRUE(wait_for_watchers_to_end(1500ms));
  stop_watcher();  // nothing registered: nothing happens

  start_watcher(host);
  EXPECT_TRUE(watcher_running());
  ASSERT_TRUE(db::purge_user_scope());
  EXPECT_FALSE(watcher_running());
  EXPECT_TRUE(wait_for_watchers_to_end(1500ms));
}

TEST_F(WatchControl, MissingFolderIsReportedAndTheOthersWatched) {
  store(true, {(folder / "missing").string(), a()});
  testing::internal::CaptureStderr();
  start_watcher(host);
  // The catch-up ends with the time mark; by then every watch was tried.
  for (int i = 0; i < 400 && watch_settings_load().lastMs == 0; ++i) std::this_thread::sleep_for(25ms);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[auto-import] cannot watch a folder: No such file or directory (os error 2)"), std::string::npos)
      << errors;
  EXPECT_NE(watch_settings_load().lastMs, 0);
  EXPECT_TRUE(watcher_running());
}

TEST_F(WatchControl, AWatcherThatFailsIsReportedOnceAndStartsAgain) {
  store(true, {a()});
  set_folder_open_fault(throw_on_open);
  testing::internal::CaptureStderr();
  start_watcher(host);
  const bool ended = wait_for_watchers_to_end(60s);
  set_folder_open_fault(nullptr);
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(count_of(errors, "[auto-import] watcher stopped after a failure: the folder vanished mid-walk\n"), 1u)
      << errors;
  EXPECT_FALSE(watcher_running());

  start_watcher(host);  // the same folders: a new watcher, which catches up this time
  EXPECT_TRUE(watcher_running());
  for (int i = 0; i < 2400 && watch_settings_load().lastMs == 0; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_NE(watch_settings_load().lastMs, 0);
  EXPECT_TRUE(watcher_running());
}

}  // namespace
}  // namespace tw::auto_import
