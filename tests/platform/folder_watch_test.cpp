// The inotify folder watcher on real temporary trees: new, renamed, moved-in, moved-out and deleted
// folders, renames of files, a lost event queue and running out of watches. Absence is checked
// with a marker file written afterwards: one inotify queue keeps its order, so a stale watch would
// report its path before the marker's.
#include "platform/folder_watch.hpp"
#include "support/command_calls.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path, const std::string& text = "x") { std::ofstream(path, std::ios::binary) << text; }

class FolderWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    top = tw::test::make_temp_dir("tw-watch");
    root = top / "W";
    outside = top / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
  }
  void TearDown() override {
    watcher.reset();
    set_add_watch_fault_for_test(0);
    fs::remove_all(top);
  }

  void start(FolderWatchOptions options = {}) {
    auto made = FolderWatcher::create(
        [this](const Result<FolderEvent>& result) {
          const std::lock_guard guard(lock);
          results.push_back(result);
          arrived.notify_all();
        },
        std::move(options));
    ASSERT_TRUE(made) << made.error();
    watcher = std::move(*made);
  }

  // Waits until some event names `path`; answers every result that arrived up to then.
  std::vector<Result<FolderEvent>> until_path(const fs::path& path) {
    std::unique_lock guard(lock);
    const bool seen = arrived.wait_for(guard, 10s, [&] {
      return std::any_of(results.begin(), results.end(), [&](const Result<FolderEvent>& r) {
        return r && std::find(r->paths.begin(), r->paths.end(), path) != r->paths.end();
      });
    });
    EXPECT_TRUE(seen) << "no event for " << path;
    auto out = results;
    results.clear();
    return out;
  }
  // Every path reported, in order.
  static std::vector<fs::path> paths_of(const std::vector<Result<FolderEvent>>& got) {
    std::vector<fs::path> out;
    for (const auto& r : got)
      if (r) out.insert(out.end(), r->paths.begin(), r->paths.end());
    return out;
  }
  static bool has(const std::vector<fs::path>& paths, const fs::path& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
  static bool reports_below(const std::vector<fs::path>& paths, const fs::path& folder) {
    return std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) {
      return p.native().starts_with(folder.native() + "/");
    });
  }

  fs::path top, root, outside;
  std::unique_ptr<FolderWatcher> watcher;
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Result<FolderEvent>> results;
};

TEST_F(FolderWatch, NewNestedFoldersAndTheirFiles) {
  start();
  ASSERT_TRUE(watcher->watch(root));
  fs::create_directories(root / "a/b/c");
  write_file(root / "a/b/c/x.pdf");
  until_path(root / "a/b/c/x.pdf");
  // The deepest new folder is watched too.
  write_file(root / "a/b/c/y.pdf");
  const auto got = until_path(root / "a/b/c/y.pdf");
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const auto& r) { return r && r->kind == FolderChange::Create; }));
}

TEST_F(FolderWatch, RenamesMovesInAndOut) {
  fs::create_directories(root / "d/inner");
  write_file(root / "r.tmp");
  start();
  ASSERT_TRUE(watcher->watch(root));

  // A file renamed: Modify of the old and the new path, in one event.
  fs::rename(root / "r.tmp", root / "notes.pdf");
  auto got = until_path(root / "notes.pdf");
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const auto& r) {
    return r && *r == FolderEvent{FolderChange::Modify, {root / "r.tmp", root / "notes.pdf"}};
  }));

  // A folder renamed inside: its subtree reports the new paths only.
  fs::rename(root / "d", root / "e");
  write_file(root / "e/inner/z.pdf");
  write_file(root / "marker0.pdf");
  auto paths = paths_of(until_path(root / "marker0.pdf"));
  EXPECT_TRUE(has(paths, root / "e/inner/z.pdf"));
  EXPECT_FALSE(reports_below(paths, root / "d"));

  // Moved out: nothing more from it.
  fs::rename(root / "e", outside / "e");
  write_file(outside / "e/inner/q.pdf");
  write_file(root / "marker1.pdf");
  paths = paths_of(until_path(root / "marker1.pdf"));
  EXPECT_FALSE(reports_below(paths, outside));
  EXPECT_FALSE(reports_below(paths, root / "e"));

  // Moved in: Create for the files already there, and new files are seen.
  fs::create_directories(outside / "m/sub");
  write_file(outside / "m/1.pdf");
  write_file(outside / "m/sub/2.pdf");
  fs::rename(outside / "m", root / "m");
  paths = paths_of(until_path(root / "m/sub/2.pdf"));
  EXPECT_TRUE(has(paths, root / "m/1.pdf"));
  write_file(root / "m/sub/3.pdf");
  until_path(root / "m/sub/3.pdf");
}

TEST_F(FolderWatch, LostQueueReportsAnErrorThenTheChangedFiles) {
  write_file(root / "old.pdf");
  struct timespec long_ago[2] = {{946'684'800, 0}, {946'684'800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root / "old.pdf").c_str(), long_ago, 0), 0);
  start();
  // Written after the watcher began but before the folder was watched: no event reports it.
  fs::create_directories(root / "sub");
  write_file(root / "sub/early.pdf");
  ASSERT_TRUE(watcher->watch(root));
  watcher->force_overflow_for_test();
  const auto got = until_path(root / "sub/early.pdf");
  ASSERT_FALSE(got.empty());
  EXPECT_FALSE(got.front());
  EXPECT_FALSE(has(paths_of(got), root / "old.pdf"));
}

TEST_F(FolderWatch, DeletedRootLosesItsWatches) {
  const fs::path other = top / "W2";
  fs::create_directories(other);
  fs::create_directories(root / "sub");
  start();
  ASSERT_TRUE(watcher->watch(root));
  ASSERT_TRUE(watcher->watch(other));
  fs::remove_all(root);
  fs::create_directories(root / "sub");
  write_file(root / "x.pdf");
  write_file(root / "sub/y.pdf");
  write_file(other / "marker.pdf");
  const auto paths = paths_of(until_path(other / "marker.pdf"));
  EXPECT_FALSE(reports_below(paths, root));
}

TEST_F(FolderWatch, DepthAndSkippedFoldersAreNotWatched) {
  fs::create_directories(root / "node_modules");
  fs::create_directories(root / "a/b");
  start({.max_depth = 1, .skip_folder = [](std::string_view name) { return name == "node_modules"; }});
  ASSERT_TRUE(watcher->watch(root));
  write_file(root / "node_modules/x.pdf");
  write_file(root / "a/b/deep.pdf");
  write_file(root / "a/shallow.pdf");
  const auto paths = paths_of(until_path(root / "a/shallow.pdf"));
  EXPECT_FALSE(has(paths, root / "node_modules/x.pdf"));
  EXPECT_FALSE(has(paths, root / "a/b/deep.pdf"));
}

TEST_F(FolderWatch, WatchFailures) {
  start();
  EXPECT_EQ(watcher->watch(top / "missing"), Status(fail("No such file or directory (os error 2)")));
  write_file(top / "file.pdf");
  EXPECT_FALSE(watcher->watch(top / "file.pdf"));
  set_add_watch_fault_for_test(ENOSPC);
  const auto full = watcher->watch(root);
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().find("fs.inotify.max_user_watches"), std::string::npos) << full.error();
}

}  // namespace
}  // namespace tw::platform
