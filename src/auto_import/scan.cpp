/*
 * Turns a list of folders into analysed files, newest first and with copies folded together. The
 * folders are walked one after another on the calling thread; the files found are then freed of
 * duplicates, sorted and capped, and read by a group of worker threads. The workers share one
 * ReadPhase, which hands out indexes and collects results, and they are joined before the results
 * are used. Progress goes to the sink from the calling thread during the walk and from the workers
 * during reading, so the sink must cope with concurrent calls.
 */
#include "auto_import/scan.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "auto_import/walk.hpp"
#include "auto_import/words.hpp"
#include "core/path_compare.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

// Reading reports after every eighth file and after the last: with 20 files, at 8, 16 and 20.
constexpr std::uint64_t kProgressStep = 8;

constexpr std::array<std::string_view, 13> GENERIC_NAME_WORDS = {
    "book", "scan", "file", "files", "tables", "images", "handout", "scanned", "figures", "textbook",
    "document", "printout", "printouts",
};

void emit_scan_progress(const ScanProgressSink& sink, const ScanProgress& progress) {
  if (sink) sink(progress);
}

// Paths compared component by component; of equal paths the first (from the earlier folder) stays.
// Then newest first, and at most SCAN_MAX_FILES.
std::vector<ScannedFile> files_to_read(std::vector<ScannedFile> files) {
  if (files.size() >= 2) {
    std::vector<std::pair<std::vector<std::string>, std::size_t>> keyed;
    keyed.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) keyed.emplace_back(path_components(files[i].path), i);
    // A stable sort keeps equal paths in the order they were found, so `unique` below retains the
    // one from the earlier folder.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                keyed.end());
    std::vector<ScannedFile> unique;
    unique.reserve(keyed.size());
    for (const auto& entry : keyed) unique.push_back(std::move(files[entry.second]));
    files = std::move(unique);
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const ScannedFile& a, const ScannedFile& b) { return a.modified_ms > b.modified_ms; });
  // The cap follows the sort by time, so the oldest files are the ones dropped.
  if (files.size() > SCAN_MAX_FILES) files.resize(SCAN_MAX_FILES);
  return files;
}

// The shared state of the read phase. Each file's analysis goes into the file's own slot, so the
// results come out in reading order whatever the threads' timing.
struct ReadPhase {
  // A reference, so the list has to outlive the phase.
  const std::vector<ScannedFile>& files;
  std::atomic<std::size_t> remaining;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> found{0};
  std::vector<std::optional<FileAnalysis>> results;
  std::mutex failure_lock;
  std::exception_ptr failure;

  explicit ReadPhase(const std::vector<ScannedFile>& list) : files(list), remaining(list.size()), results(list.size()) {}

  // The list is consumed from its end, so the oldest files are read first.
  std::optional<std::size_t> take() {
    std::size_t left = remaining.load();
    do {
      // When the exchange fails, `left` is refreshed with the current value, so the zero test runs
      // again before the next try. Without it the counter could wrap below zero.
      if (left == 0) return std::nullopt;
    } while (!remaining.compare_exchange_weak(left, left - 1));
    return left - 1;
  }
};

void scan_read_worker(ReadPhase& phase, const ScanProgressSink& sink) {
  const std::uint64_t total = phase.files.size();
  // The condition tests whether an index was handed out, not its value, so index 0 is still
  // processed.
  while (const auto index = phase.take()) {
    auto analysis = analyse_file(phase.files[*index], SCAN_PAGE_LIMIT, SCAN_TEXT_LIMIT);
    // `found` is counted before `done`, so the event whose `done` equals `total` has the final count.
    if (analysis && is_found_score(analysis->score)) phase.found.fetch_add(1);
    // Needs no lock, because take() gives an index to one worker only and the vector is not
    // resized while they run.
    phase.results[*index] = std::move(analysis);
    const std::uint64_t done = phase.done.fetch_add(1) + 1;
    if (done % kProgressStep == 0 || done == total)
      emit_scan_progress(sink, {"read", done, total, phase.found.load()});
  }
}

std::vector<FileAnalysis> read_files(const ScanProgressSink& progress, const std::vector<ScannedFile>& files) {
  ReadPhase phase(files);
  emit_scan_progress(progress, {"read", 0, files.size(), 0});
  {
    // Leaving this block destroys the jthreads, which waits for them. `failure` and `results` may
    // be read without a lock only after that.
    std::vector<std::jthread> workers;
    workers.reserve(SCAN_WORKERS);
    for (unsigned i = 0; i < SCAN_WORKERS; ++i)
      workers.emplace_back([&phase, sink = progress] {
        // An exception that escaped a thread's function would end the program. The first one is
        // kept for the calling thread, while the other workers carry on with the remaining files.
        try {
          scan_read_worker(phase, sink);
        } catch (...) {
          const std::lock_guard lock(phase.failure_lock);
          if (!phase.failure) phase.failure = std::current_exception();
        }
      });
  }  // joins every worker
  if (phase.failure) std::rethrow_exception(phase.failure);
  std::vector<FileAnalysis> analyses;
  analyses.reserve(files.size());
  // Walks the slots from the back, the order in which files were handed out, so files with equal
  // times reach the later stable sorts in that order. Slots without an analysis are skipped.
  for (auto slot = phase.results.rbegin(); slot != phase.results.rend(); ++slot)
    if (*slot) analyses.push_back(std::move(**slot));
  return analyses;
}

std::size_t ascii_digit_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// One analysis per content: the one with the more meaningful name, then fewer digits, then the
// newer file stands for the group and lists the other names as copies. Newest first.
std::vector<FileAnalysis> fold_copies(std::vector<FileAnalysis> analyses) {
  if (analyses.size() >= 2) {
    struct Key {
      std::size_t meaningful;
      std::size_t digits;
      std::int64_t modified_ms;
      std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(analyses.size());
    for (std::size_t i = 0; i < analyses.size(); ++i)
      keys.push_back({meaningful_name_words(analyses[i].name), ascii_digit_count(analyses[i].name),
                      analyses[i].modified_ms, i});
    // With equally meaningful names, "notes.pdf" with no digits goes before "notes (1).pdf" with
    // one. The best candidate of a group thus comes first and becomes its representative below.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      if (a.meaningful != b.meaningful) return a.meaningful > b.meaningful;
      if (a.digits != b.digits) return a.digits < b.digits;
      return a.modified_ms > b.modified_ms;
    });
    std::vector<FileAnalysis> ordered;
    ordered.reserve(analyses.size());
    for (const Key& key : keys) ordered.push_back(std::move(analyses[key.index]));
    analyses = std::move(ordered);
  }
  std::vector<FileAnalysis> output;
  std::unordered_map<std::string, std::size_t> by_content;
  for (auto& analysis : analyses) {
    // Maps a hash to the place its representative takes in `output`. A new hash gets the current
    // size, which is the index push_back then fills; a known one leads to the existing entry.
    // Indexes stay valid when the vector grows, where pointers would not.
    const auto [at, first] = by_content.try_emplace(analysis.sha256, output.size());
    if (first)
      output.push_back(std::move(analysis));
    else
      output[at->second].copies.push_back(std::move(analysis.name));
  }
  // Sorted again because the order so far was by quality of name. The representative's own time
  // decides, even if one of its copies is newer.
  std::stable_sort(output.begin(), output.end(),
                   [](const FileAnalysis& a, const FileAnalysis& b) { return a.modified_ms > b.modified_ms; });
  return output;
}

}  // namespace

std::string folder_display_name(const std::filesystem::path& folder) {
  const auto components = path_components(folder);
  // A root or a path ending in ".." has no name of its own to show, so the result is empty.
  if (components.empty() || components.back() == ".." || components.back() == "/") return {};
  return utf8_lossy(components.back());
}

std::size_t meaningful_name_words(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // The stem ends at the last dot, so "notes.v2.pdf" gives "notes.v2". A dot in first place starts
  // a hidden name, not an extension, and the name stays whole.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  const KeywordSet words = keyword_set(stem);
  return static_cast<std::size_t>(std::count_if(
      words.begin(), words.end(), [](const std::string& word) { return !is_listed(GENERIC_NAME_WORDS, word); }));
}

ScanOutcome scan_folders(const ScanProgressSink& progress, const std::vector<std::string>& folders,
                         std::int64_t since) {
  ScanOutcome outcome;
  std::vector<ScannedFile> found;
  std::uint64_t entries_seen = 0;
  for (const std::string& folder_text : folders) {
    const std::filesystem::path folder(folder_text);
    // The entry count is passed in and read back after the walk, so it runs on across folders
    // instead of starting anew for each.
    WalkState state{{}, folder_display_name(folder), entries_seen, since};
    const int error = walk_folder(state, folder, 0);
    // Other walk errors are not reported. Files gathered before an error are kept in either case.
    if (error == EACCES || error == EPERM) outcome.denied.push_back(folder_text);
    std::move(state.files.begin(), state.files.end(), std::back_inserter(found));
    entries_seen = state.entries_seen;
    emit_scan_progress(progress, {"walk", found.size(), 0, 0});
  }
  const std::vector<ScannedFile> files = files_to_read(std::move(found));
  outcome.files = std::make_shared<const std::vector<FileAnalysis>>(fold_copies(read_files(progress, files)));
  return outcome;
}

}  // namespace tw::auto_import
