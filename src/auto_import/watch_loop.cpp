/*
 * Turns raw file events into batches of analysed files. The file-system watcher's thread pushes
 * paths into PathChannel; run_watch_passes takes them out one at a time for WatchPasses, which
 * holds them in a map until flush finds them quiet and unchanged in size. Only the channel has a
 * lock: the map and the word statistics belong to the one thread that runs the passes. That thread
 * calls catch_up before the loop, so the statistics already cover older files when the first event
 * is handled.
 */
#include "auto_import/watch_loop.hpp"

#include <sys/stat.h>

#include "auto_import/candidate.hpp"
#include "auto_import/name_filters.hpp"
#include "auto_import/scan.hpp"
#include "auto_import/walk.hpp"
#include "core/path_compare.hpp"
#include "core/unicode.hpp"
#include "db/guard.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;

// The size of the file at `path` (links followed); none when its metadata cannot be read.
std::optional<std::uint64_t> watched_file_size(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// The watched folder ruling depth and folder tests: the longest containing one, later on ties.
const fs::path* ruling_folder(const fs::path& path, const std::vector<fs::path>& folders) {
  const fs::path* ruling = nullptr;
  for (const auto& folder : folders)
    if (path_starts_with(path, folder) && (!ruling || folder.native().size() >= ruling->native().size())) ruling = &folder;
  return ruling;
}

}  // namespace

void PathChannel::send(fs::path path) {
  {
    const std::lock_guard guard(lock_);
    if (closed_) return;
    paths_.push_back(std::move(path));
  }
  arrived_.notify_one();
}

void PathChannel::close() {
  {
    const std::lock_guard guard(lock_);
    closed_ = true;
  }
  arrived_.notify_all();
}

std::optional<fs::path> PathChannel::receive(std::chrono::milliseconds wait, bool& closed) {
  std::unique_lock guard(lock_);
  // The predicate is tested before waiting too, so a path queued earlier is returned at once and a
  // spurious wake-up does not end the wait.
  arrived_.wait_for(guard, wait, [this] { return closed_ || !paths_.empty(); });
  // A closed channel is reported only once it is drained, so paths sent before close still reach
  // the passes.
  closed = closed_ && paths_.empty();
  if (paths_.empty()) return std::nullopt;
  fs::path path = std::move(paths_.front());
  paths_.pop_front();
  return path;
}

bool passes_watch_filter(const fs::path& path, const std::vector<fs::path>& folders) {
  const std::string name = utf8_lossy(path.filename().native());
  if (name.empty() || name == ".." || !document_extension(name)) return false;
  const fs::path* ruling = ruling_folder(path, folders);
  if (!ruling) return false;
  const auto parts = path_components(path);
  const std::size_t first = path_components(*ruling).size();
  // For the watched folder /w, the path /w/a/b/c/d/x.pdf has five parts more than the folder, so
  // four folder levels, and passes; one more folder is too deep. The first test also keeps the
  // unsigned subtraction from wrapping when the path is the watched folder itself.
  if (parts.size() <= first || parts.size() - first - 1 > WATCH_MAX_FOLDER_DEPTH) return false;
  fs::path reached = *ruling;
  // Runs over the folders between the watched one and the file name. The watched folder itself is
  // not tested, so a user may watch one that would be skipped further down.
  for (std::size_t i = first; i + 1 < parts.size(); ++i) {
    if (is_skipped_dir_name(utf8_lossy(parts[i]))) return false;
    reached /= parts[i];
    if (is_project_dir(reached)) return false;
  }
  return true;
}

std::string watch_folder_label(const fs::path& path, const std::vector<fs::path>& folders) {
  for (const auto& folder : folders)
    if (path_starts_with(path, folder)) return folder_display_name(folder);
  return {};
}

std::int64_t catch_up_threshold(std::int64_t last_ms, std::int64_t start_ms) {
  if (last_ms <= 0) return start_ms;
  // With a start at 10,000,000,000 the limit is 7,408,000,000: a last pass at 5,000,000,000 is
  // raised to it, one at 9,000,000,000 stays.
  return std::max(last_ms, start_ms - CATCH_UP_LIMIT_MS);
}

void count_file_words(DocFrequency& frequencies, const FileAnalysis& file) {
  KeywordSet words = keyword_set(file.name);
  words.merge(keyword_set(file.text));
  add_document_words(frequencies, words);
}

// last_check_ must use the member's clock, as the parameter is already moved from; this works
// because timing_ is declared before last_check_.
WatchPasses::WatchPasses(std::vector<fs::path> folders, WatchTiming timing, BatchSink sink)
    : folders_(std::move(folders)), timing_(std::move(timing)), sink_(std::move(sink)), last_check_(timing_.monotonic()) {}

bool WatchPasses::catch_up(const Settings& settings, const std::atomic<bool>& stop) {
  // Generation and start time are both taken before the scan. A database change during the scan
  // then shows in the comparison below, and files modified while it runs stay newer than the
  // stored mark.
  const std::uint64_t generation = db::scope_generation();
  const std::int64_t started = timing_.wall();
  const ScanOutcome scanned = scan_folders({}, settings.folders, started - CATCH_UP_SCAN_MS);
  // Every scanned file is counted before the batch goes out, so the sink sees full statistics even
  // when only a few files are new.
  for (const auto& file : *scanned.files) count_file_words(frequencies_, file);
  if (stop.load()) return false;
  const std::int64_t threshold = catch_up_threshold(settings.lastMs, started);
  std::vector<FileAnalysis> batch;
  for (const auto& file : *scanned.files)
    if (file.modified_ms > threshold) batch.push_back(file);
  if (!batch.empty() && db::scope_generation() == generation)
    sink_(std::move(batch), frequencies_, settings.enabled, settings.autoAdd);
  touch_watch_time(started, generation);
  last_check_ = timing_.monotonic();
  return true;
}

std::int64_t WatchPasses::whole_seconds_since(std::chrono::steady_clock::time_point then) const {
  // The division truncates: 2,999 ms with a second of 1,000 ms gives 2, so a path is not yet
  // quiet. timing_.second must not be zero.
  return std::chrono::duration_cast<std::chrono::milliseconds>(timing_.monotonic() - then) / timing_.second;
}

void WatchPasses::on_path(const fs::path& path) {
  if (passes_watch_filter(path, folders_))
    pending_[path.native()] = Pending{timing_.monotonic(), watched_file_size(path).value_or(0)};
  // Under a steady stream of events on_quiet is never reached, so this check keeps flushes coming.
  if (whole_seconds_since(last_check_) >= WATCH_CHECK_SECONDS) flush();
}

void WatchPasses::on_quiet() { flush(); }

void WatchPasses::flush() {
  last_check_ = timing_.monotonic();
  // Collected first, because the loop below erases from and inserts into pending_, which must not
  // happen while iterating over it.
  std::vector<std::string> ready;
  for (const auto& [path, entry] : pending_)
    if (whole_seconds_since(entry.last_event) >= WATCH_QUIET_SECONDS) ready.push_back(path);
  if (ready.empty()) return;

  const std::uint64_t generation = db::scope_generation();
  std::vector<FileAnalysis> batch;
  for (const auto& text : ready) {
    const Pending held = pending_.at(text);
    pending_.erase(text);
    const fs::path path(text);
    const auto size = watched_file_size(path);
    // The file is gone or unreadable; its entry is already erased, so only a new event brings it
    // back.
    if (!size) continue;
    if (*size != held.size) {
      pending_[text] = Pending{timing_.monotonic(), *size};  // still being written: another quiet period
      continue;
    }
    auto analysed = detect_candidate(path, watch_folder_label(path, folders_));
    if (!analysed) continue;
    count_file_words(frequencies_, *analysed);
    batch.push_back(std::move(*analysed));
  }
  if (!batch.empty()) {
    // Loaded at hand-over, so that a switch changed since the thread began applies to this batch.
    const Settings settings = watch_settings_load();
    if (db::scope_generation() == generation) sink_(std::move(batch), frequencies_, settings.enabled, settings.autoAdd);
  }
  // Reached even when every ready path was dropped or put back, but not when none was ready. The
  // generation keeps the mark out of a database opened meanwhile.
  touch_watch_time(timing_.wall(), generation);
}

void run_watch_passes(WatchPasses& passes, PathChannel& channel, const std::atomic<bool>& stop,
                      std::chrono::milliseconds second) {
  while (!stop.load()) {
    bool closed = false;
    auto path = channel.receive(second * WATCH_WAIT_SECONDS, closed);
    if (closed) return;
    if (path)
      passes.on_path(*path);
    else
      passes.on_quiet();
  }
}

}  // namespace tw::auto_import
