#pragma once
// A recursive folder watcher over inotify: creation and modification events with full paths,
// delivered to a callback on the watcher's own thread; errors as values. inotify watches single
// folders by descriptor, so this keeps one watch per folder, adds watches for folders created or
// moved in, re-maps a renamed subtree and forgets folders moved out or deleted.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tw::platform {

enum class FolderChange { Create, Modify };

struct FolderEvent {
  FolderChange kind;
  std::vector<std::filesystem::path> paths;
  bool operator==(const FolderEvent&) const = default;
};

// An event, or an error text (a lost event queue, after which the changed files are reported again).
using FolderWatchCallback = std::function<void(const Result<FolderEvent>&)>;

struct FolderWatchOptions {
  unsigned max_depth = ~0u;                                // folders deeper below a root are not watched
  std::function<bool(std::string_view name)> skip_folder;  // folders never watched, by name
};

class FolderWatcher {
 public:
  // Fails with the system's text when inotify or the watcher's thread cannot be set up.
  static Result<std::unique_ptr<FolderWatcher>> create(FolderWatchCallback callback, FolderWatchOptions options = {});
  // Wakes the watcher's thread and waits for it; every watch is removed.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches `root` and the folders below it (links are never followed). Fails when the root is not a
  // folder, or with the system's text; running out of watches names fs.inotify.max_user_watches.
  Status watch(const std::filesystem::path& root);

  // Test seam: behaves as though the kernel's event queue had overflowed.
  void force_overflow_for_test();

  struct State;

 private:
  explicit FolderWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Test seam: every later inotify_add_watch fails with this error number (0: none).
void set_add_watch_fault_for_test(int error);

}  // namespace tw::platform
