#pragma once
// The folder watcher's passes: the catch-up scan when it starts, then changed paths filtered by name,
// kind, depth and folder, held until they have been quiet for three seconds with an unchanged size,
// analysed and handed over in batches. Time is counted in whole seconds of a monotonic clock; the
// clocks and the length of a second can be replaced (tests).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "auto_import/analysis.hpp"
#include "auto_import/course_profiles.hpp"
#include "auto_import/watch_settings.hpp"
#include "auto_import/words.hpp"

namespace tw::auto_import {

inline constexpr std::int64_t WATCH_QUIET_SECONDS = 3;       // since a path's last event
inline constexpr std::int64_t WATCH_CHECK_SECONDS = 1;       // between looks at the pending paths
inline constexpr std::int64_t WATCH_WAIT_SECONDS = 1;        // for the next path
inline constexpr std::size_t WATCH_MAX_FOLDER_DEPTH = 4;     // folder levels below a watched folder
inline constexpr std::int64_t CATCH_UP_SCAN_MS = 31'536'000'000;  // 365 days
inline constexpr std::int64_t CATCH_UP_LIMIT_MS = 2'592'000'000;  // 30 days

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct WatchTiming {
  std::chrono::milliseconds second{1000};
  MonotonicClock monotonic = [] { return std::chrono::steady_clock::now(); };
  MillisecondClock wall = system_now_ms;
};

// Receives each batch with the word statistics and the watch flags that apply to it.
using BatchSink = std::function<void(std::vector<FileAnalysis> batch, const DocFrequency& frequencies, bool enabled,
                                     bool auto_add)>;

// Paths from the file-system watcher's thread to the watcher thread; never full.
class PathChannel {
 public:
  void send(std::filesystem::path path);
  void close();
  // A path, or none after waiting `wait` (`closed` tells a closed channel apart).
  std::optional<std::filesystem::path> receive(std::chrono::milliseconds wait, bool& closed);

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::filesystem::path> paths_;
  bool closed_ = false;
};

// Whether a changed path is worth holding: a PDF, DOCX or PPTX file at most four folder levels below
// the longest watched folder containing it (the later one on equal lengths), with no skipped or
// project folder on the way down.
bool passes_watch_filter(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);
// The final name of the first watched folder containing the path; empty when none does.
std::string watch_folder_label(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);
// Files modified after this are caught up: the start time without an earlier pass, else the last
// pass but at most 30 days back.
std::int64_t catch_up_threshold(std::int64_t last_ms, std::int64_t start_ms);
// Counts a file's name and text words once into the statistics.
void count_file_words(DocFrequency& frequencies, const FileAnalysis& file);

class WatchPasses {
 public:
  WatchPasses(std::vector<std::filesystem::path> folders, WatchTiming timing, BatchSink sink);

  // The start: a scan of the last 365 days counted into the statistics, then the files changed
  // since the last pass handed over with the given settings, and the time mark moved. False when
  // `stop` was set during the scan (nothing handed over or stored then).
  bool catch_up(const Settings& settings, const std::atomic<bool>& stop);

  // One pass of the loop: a path (filtered, held), then a flush when a second has passed since the
  // last; or a wait that ended without one, then a flush.
  void on_path(const std::filesystem::path& path);
  void on_quiet();

  const DocFrequency& frequencies() const { return frequencies_; }
  std::size_t pending_count() const { return pending_.size(); }

 private:
  struct Pending {
    std::chrono::steady_clock::time_point last_event;
    std::uint64_t size = 0;
  };
  std::int64_t whole_seconds_since(std::chrono::steady_clock::time_point then) const;
  void flush();

  std::vector<std::filesystem::path> folders_;
  WatchTiming timing_;
  BatchSink sink_;
  DocFrequency frequencies_;
  std::unordered_map<std::string, Pending> pending_;  // by the path's text
  std::chrono::steady_clock::time_point last_check_;
};

// The loop: until `stop` is set or the channel closes, one path (or a wait of one second) per pass.
void run_watch_passes(WatchPasses& passes, PathChannel& channel, const std::atomic<bool>& stop,
                      std::chrono::milliseconds second);

}  // namespace tw::auto_import
