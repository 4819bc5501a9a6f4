#include "platform/folder_watch.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/path_compare.hpp"
#include "platform/os_error.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFolderWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

std::atomic<int> add_watch_fault{0};

// One inotify event copied out of the read buffer.
struct RawEvent {
  int wd = -1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;
};

// A rename's first half, waiting for its second by cookie.
struct MovedFrom {
  fs::path path;
  bool folder = false;
};

// The kernel queues both halves of a rename inside the watched trees one after the other, so a
// folder's first half without its second right behind it was moved out.
bool second_half_follows(const std::vector<RawEvent>& events, std::size_t index) {
  return index + 1 < events.size() && (events[index + 1].mask & IN_MOVED_TO) &&
         events[index + 1].cookie == events[index].cookie;
}

bool not_before(const struct timespec& time, const struct timespec& mark) {
  return time.tv_sec > mark.tv_sec || (time.tv_sec == mark.tv_sec && time.tv_nsec >= mark.tv_nsec);
}

// The coarse clock, because file times are stamped from it: a finer reading can run ahead of the
// modification time of a file written just after it, and that file would never be looked up.
struct timespec realtime_now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

std::string add_watch_error_text(int error) {
  if (error == ENOSPC)
    return "the inotify watch limit is reached (raise fs.inotify.max_user_watches): " + os_error_text(error);
  return os_error_text(error);
}

// `path` with its leading `from` components replaced by `to`.
fs::path replace_prefix(const fs::path& path, const fs::path& from, const fs::path& to) {
  const auto parts = path_components(path);
  fs::path out = to;
  for (std::size_t i = path_components(from).size(); i < parts.size(); ++i) out /= parts[i];
  return out;
}

}  // namespace

struct FolderWatcher::State {
  // Nested rather than file-local: the sources of a target compile as one file, in which a member
  // whose type is private to this source draws a warning.
  struct WatchedFolder {
    std::filesystem::path path;
    unsigned depth = 0;  // folders below its root
    bool root = false;
  };

  FolderWatchCallback callback;
  FolderWatchOptions options;
  int inotify_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> overflow_requested{false};
  std::thread thread;

  std::mutex lock;  // over everything below
  std::unordered_map<int, WatchedFolder> folders;  // by watch descriptor
  std::vector<fs::path> roots;
  struct timespec last_drain = realtime_now();

  ~State() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  Status add_watch_locked(const fs::path& path, unsigned depth, bool root) {
    const int fault = add_watch_fault.load();
    const int wd = fault ? -1 : inotify_add_watch(inotify_fd, path.c_str(), kFolderWatchMask | (root ? 0 : IN_DONT_FOLLOW));
    if (wd < 0) return fail(add_watch_error_text(fault ? fault : errno));
    auto [entry, added] = folders.try_emplace(wd, WatchedFolder{path, depth, root});
    if (!added) {
      entry->second.depth = std::min(entry->second.depth, depth);
      entry->second.root = entry->second.root || root;
    }
    return {};
  }

  bool may_watch_below(unsigned depth, std::string_view name) const {
    return depth + 1 <= options.max_depth && !(options.skip_folder && options.skip_folder(name));
  }

  // Watches the folders below `folder` (at `depth`), links never followed, and collects the regular
  // files changed at or after `since` (every file without one). Answers the first watch failure.
  Status walk_locked(const fs::path& folder, unsigned depth, std::vector<fs::path>& files,
                     const struct timespec* since) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    Status outcome;
    std::vector<std::pair<fs::path, std::string>> subfolders;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const fs::path path = folder / name;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        if (may_watch_below(depth, name)) subfolders.emplace_back(path, name);
      } else if (S_ISREG(info.st_mode) && (!since || not_before(info.st_mtim, *since))) {
        files.push_back(path);
      }
    }
    ::closedir(dir);
    for (const auto& [path, name] : subfolders) {
      auto added = add_watch_locked(path, depth + 1, false);
      if (!added) {
        if (outcome) outcome = std::move(added);
        continue;
      }
      if (auto below = walk_locked(path, depth + 1, files, since); !below && outcome) outcome = std::move(below);
    }
    return outcome;
  }

  void forget_subtree_locked(const fs::path& top) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (path_starts_with(it->second.path, top)) {
        inotify_rm_watch(inotify_fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void remap_subtree_locked(const fs::path& from, const fs::path& to) {
    for (auto& [wd, folder] : folders)
      if (path_starts_with(folder.path, from)) folder.path = replace_prefix(folder.path, from, to);
  }

  // A folder created or moved in: watched, walked, and Create for the files already in it.
  void adopt_folder_locked(const fs::path& path, unsigned depth, std::string_view name,
                           std::vector<Result<FolderEvent>>& out) {
    if (!may_watch_below(depth, name)) return;
    if (!add_watch_locked(path, depth + 1, false)) return;
    std::vector<fs::path> files;
    (void)walk_locked(path, depth + 1, files, nullptr);
    for (auto& file : files) out.push_back(FolderEvent{FolderChange::Create, {std::move(file)}});
  }

  void handle_event_locked(const std::vector<RawEvent>& events, std::size_t index,
                           std::map<std::uint32_t, MovedFrom>& moved_from, std::vector<Result<FolderEvent>>& out,
                           bool& overflowed) {
    const RawEvent& event = events[index];
    if (event.mask & IN_Q_OVERFLOW) {
      overflowed = true;
      return;
    }
    const auto found = folders.find(event.wd);
    if (found == folders.end()) return;
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF)) {
      folders.erase(found);
      return;
    }
    const WatchedFolder folder = found->second;
    if (event.mask & IN_MOVE_SELF) {
      // A renamed folder inside a root is re-mapped through its parent's events; a root moved away
      // takes its watches with it.
      if (folder.root) forget_subtree_locked(folder.path);
      return;
    }
    if (event.name.empty()) return;
    const fs::path path = folder.path / event.name;
    const bool is_folder = event.mask & IN_ISDIR;
    if (event.mask & IN_MOVED_FROM) {
      if (is_folder && !second_half_follows(events, index))
        forget_subtree_locked(path);  // moved out: none of its later events may name a stale path
      else
        moved_from[event.cookie] = MovedFrom{path, is_folder};
    } else if (event.mask & IN_MOVED_TO) {
      const auto from = moved_from.find(event.cookie);
      if (from != moved_from.end()) {
        if (is_folder) remap_subtree_locked(from->second.path, path);
        out.push_back(FolderEvent{FolderChange::Modify, {from->second.path, path}});
        moved_from.erase(from);
      } else if (is_folder) {
        adopt_folder_locked(path, folder.depth, event.name, out);
      } else {
        out.push_back(FolderEvent{FolderChange::Create, {path}});
      }
    } else if (event.mask & IN_CREATE) {
      if (is_folder)
        adopt_folder_locked(path, folder.depth, event.name, out);
      else
        out.push_back(FolderEvent{FolderChange::Create, {path}});
    } else if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) && !is_folder) {
      out.push_back(FolderEvent{FolderChange::Modify, {path}});
    }
  }

  // After a lost queue: the error, then every root walked again (new folders watched) and Modify for
  // each file changed since the last complete drain.
  void recover_overflow_locked(std::vector<Result<FolderEvent>>& out) {
    out.push_back(fail(std::string("the folder event queue overflowed; changed files are looked up again")));
    const struct timespec since = last_drain;
    last_drain = realtime_now();
    std::vector<fs::path> files;
    for (const auto& root : roots) (void)walk_locked(root, 0, files, &since);
    for (auto& file : files) out.push_back(FolderEvent{FolderChange::Modify, {std::move(file)}});
  }

  // Every event queued now, copied out.
  std::vector<RawEvent> read_queued() {
    std::vector<RawEvent> events;
    alignas(inotify_event) char buffer[65'536];
    for (;;) {
      const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return events;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        events.push_back({event->wd, event->mask, event->cookie, event->len ? std::string(event->name) : std::string()});
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::vector<Result<FolderEvent>> drain() {
    std::vector<Result<FolderEvent>> out;
    std::map<std::uint32_t, MovedFrom> moved_from;
    bool overflowed = false;
    const struct timespec started = realtime_now();
    const std::vector<RawEvent> events = read_queued();
    const std::lock_guard guard(lock);
    for (std::size_t index = 0; index < events.size(); ++index)
      handle_event_locked(events, index, moved_from, out, overflowed);
    if (overflowed)
      recover_overflow_locked(out);
    else
      last_drain = started;
    return out;
  }

  void run() {
    pollfd polled[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (!stopping.load()) {
      if (::poll(polled, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::vector<Result<FolderEvent>> out;
      if (polled[1].revents & POLLIN) {
        std::uint64_t wakes = 0;
        (void)::read(wake_fd, &wakes, sizeof wakes);
        if (stopping.load()) return;
        if (overflow_requested.exchange(false)) {
          const std::lock_guard guard(lock);
          recover_overflow_locked(out);
        }
      }
      if (polled[0].revents & POLLIN) {
        auto drained = drain();
        out.insert(out.end(), std::make_move_iterator(drained.begin()), std::make_move_iterator(drained.end()));
      }
      for (const auto& result : out) callback(result);
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)::write(wake_fd, &one, sizeof one);
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(FolderWatchCallback callback, FolderWatchOptions options) {
  auto state = std::make_unique<State>();
  state->callback = std::move(callback);
  state->options = std::move(options);
  state->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify_fd < 0) return fail(os_error_text(errno));
  state->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake_fd < 0) return fail(os_error_text(errno));
  try {
    State* running = state.get();
    state->thread = std::thread([running] {
      try {
        running->run();
      } catch (...) {  // a failing callback ends the watching, never the process
      }
    });
  } catch (const std::system_error& error) {
    return fail(std::string(error.what()));
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(state)));
}

FolderWatcher::~FolderWatcher() {
  state_->stopping.store(true);
  state_->wake();
  state_->thread.join();
}

Status FolderWatcher::watch(const fs::path& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(root.string() + " is not a folder");
  const std::lock_guard guard(state_->lock);
  if (auto added = state_->add_watch_locked(root, 0, true); !added) return added;
  state_->roots.push_back(root);
  std::vector<fs::path> existing;
  return state_->walk_locked(root, 0, existing, nullptr);
}

void FolderWatcher::force_overflow_for_test() {
  state_->overflow_requested.store(true);
  state_->wake();
}

void set_add_watch_fault_for_test(int error) { add_watch_fault.store(error); }

}  // namespace tw::platform
