/*
 * Runs one import at a time on a detached thread: start_import claims the running flag, and
 * run_import drives two workers that drain a shared job list. Workers leave their results in
 * ImportState, from which the import thread records fingerprints and announces documents once both
 * are done. The database generation noted at the start is compared along the way, so results are
 * not written for a different database. The flag is cleared last but for the final progress event.
 */
#include "auto_import/import_runner.hpp"

#include <sys/stat.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "auto_import/thread_tally.hpp"
#include "core/runtime.hpp"
#include "core/wire_json.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"

namespace tw::auto_import {
namespace {

// Claimed with an atomic exchange in start_import and released by run_import, or by start_import
// itself when no thread could be made.
std::atomic<bool> import_running_flag{false};

ThreadTally& import_threads() {
  static ThreadTally threads;
  return threads;
}

struct UploadOutcome {
  std::string sha256;
  std::optional<std::string> document_id;  // none for a duplicate
  bool syllabus = false;
};

// Shared by the import thread and its workers. jobs and outcomes each have their own lock; total
// and generation stay unchanged once the thread runs. The host is only a reference, so this state
// does not keep it alive.
struct ImportState {
  Host& host;
  std::optional<std::string> language;
  std::uint64_t total = 0;
  std::uint64_t generation = 0;  // the database the import was started for
  std::mutex jobs_lock;
  std::vector<UploadJob> jobs;
  std::mutex outcomes_lock;
  std::vector<UploadOutcome> outcomes;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};

  bool scope_moved() const { return db::scope_generation() != generation; }
};

// The last job, or none once the list is empty or the user's database was replaced.
std::optional<UploadJob> take_last_job(ImportState& state) {
  // The check and the pop share one lock, so two workers cannot take the same job. Jobs leave from
  // the back: of a, b, c, the first taken is c.
  const std::lock_guard guard(state.jobs_lock);
  if (state.jobs.empty() || state.scope_moved()) return std::nullopt;
  UploadJob job = std::move(state.jobs.back());
  state.jobs.pop_back();
  return job;
}

// A failed upload does not stop the loop: it is counted, logged and followed by the next job. Both
// outcomes add to done, so done includes the failed ones.
void upload_worker(ImportState& state) {
  while (auto job = take_last_job(state)) {
    // Starts as an error, so an upload that throws is counted as failed with this text.
    Result<UploadedFile> uploaded = fail(std::string("upload ended abnormally"));
    try {
      uploaded = upload_found_file(*job, state.language);
    } catch (...) {  // nothing may leave a worker's thread
    }
    if (!uploaded) {
      state.failed.fetch_add(1);
      std::cerr << "[auto-import] upload failed: " << uploaded.error() << '\n';
    } else {
      const std::lock_guard guard(state.outcomes_lock);
      state.outcomes.push_back({uploaded->sha256, uploaded->document_id, job->syllabus_title.has_value()});
    }
    // fetch_add answers the value before the addition: a worker that finds 3 reports 4. Each
    // worker so reports a number of its own, though the two events may go out in either order.
    const std::uint64_t done = state.done.fetch_add(1) + 1;
    emit_upload_progress(state.host, {done, state.total, state.failed.load(), false, false});
  }
}

// Exactly two workers; one whose thread cannot be made runs its loop here instead, so every job is
// still taken.
void run_workers(ImportState& state) {
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 2; ++worker) {
    try {
      workers.emplace_back([&state] { upload_worker(state); });
    } catch (const std::system_error&) {
    }
  }
  for (std::size_t missing = workers.size(); missing < 2; ++missing) upload_worker(state);
  // Joining both threads lets run_import read the outcomes without their lock, and keeps the state
  // referenced by the workers valid while they run.
  for (auto& worker : workers) worker.join();
}

// The service's "announced" answer for the new documents; false on any failure.
bool announce_documents(const std::vector<std::string>& ids) {
  if (ids.empty()) return false;
  const nlohmann::json body{{"documentIds", ids}};
  auto reply = net::api_request_json("POST", "/documents/auto-import/announce", &body, true);
  if (!reply || !reply->is_object() || !reply->contains("announced") || !(*reply)["announced"].is_boolean()) return false;
  return (*reply)["announced"].get<bool>();
}

void run_import(ImportState& state) {
  bool announced = false;
  try {
    run_workers(state);
    // If another database was opened meanwhile, the finished uploads are neither recorded nor
    // announced.
    if (!state.scope_moved()) {
      std::vector<std::string> hashes;
      std::vector<std::string> ids;
      for (const auto& outcome : state.outcomes) {
        hashes.push_back(outcome.sha256);
        // A duplicate has no document id and a syllabus is left out on purpose by the test, yet
        // the fingerprints of both are recorded above.
        if (outcome.document_id && !outcome.syllabus) ids.push_back(*outcome.document_id);
      }
      uploaded_append(hashes, state.generation);
      // Asked again because the database may have been replaced while the fingerprints were being
      // written.
      if (!state.scope_moved()) announced = announce_documents(ids);
    }
  } catch (...) {
    // Nothing leaves the thread: the flag is cleared and the final event still goes out.
  }
  // Cleared before the final event, so whoever reacts to that event by starting another import is
  // not refused.
  import_running_flag.store(false);
  // Done is given as the total even when the workers stopped early because the database changed.
  emit_upload_progress(state.host, {state.total, state.total, state.failed.load(), true, announced});
}

// True for whatever stat can reach, folders included; the stricter check for a regular file comes
// in upload_found_file.
bool file_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

void emit_upload_progress(Host& host, const UploadProgress& progress) {
  nlohmann::ordered_json payload;
  payload["done"] = progress.done;
  payload["total"] = progress.total;
  payload["failed"] = progress.failed;
  payload["finished"] = progress.finished;
  payload["announced"] = progress.announced;
  host.emit_text("auto-import-upload", ordered_json_text(payload));
}

Result<std::size_t> start_import(Host& host, std::vector<UploadJob> jobs, std::optional<std::string> language) {
  if (jobs.empty()) return 0;
  // Of two calls at the same moment only one sees false here and goes on. An empty list returned
  // earlier, so it neither claims the flag nor fails while an import runs.
  if (import_running_flag.exchange(true)) return fail(kImportAlreadyRunning);
  const std::size_t total = jobs.size();
  // The thread's closure holds its own shared pointer, which keeps the state alive after this
  // function returns.
  auto state = std::make_shared<ImportState>(host, std::move(language), total, db::scope_generation());
  state->jobs = std::move(jobs);
  import_threads().started();
  auto started = spawn_detached_thread(
      [state] {
        run_import(*state);
        import_threads().ended();
      },
      kDocumentThreadStackBytes);
  if (!started) {
    // No thread will run run_import, so the flag and the tally must be undone here; otherwise each
    // later import would be refused and a wait for the end would time out.
    import_running_flag.store(false);
    import_threads().ended();
    return fail(std::move(started.error()));
  }
  return total;
}

bool import_running() { return import_running_flag.load(); }

Result<std::size_t> import_found(Host& host, const std::vector<Found>& entries, std::optional<std::string> language) {
  // Noted before the files are checked, so the removal below is tied to the database the entries
  // were picked under.
  const std::uint64_t generation = db::scope_generation();
  std::vector<UploadJob> jobs;
  std::unordered_set<std::string> ids;
  for (const Found& entry : entries) {
    // Ids are collected for missing files too. With three entries and one file gone, two jobs
    // start, the answer is 2 and all three entries leave the list; if the import is refused, the
    // list stays as it was.
    ids.insert(entry.id);
    if (file_exists(entry.path))
      jobs.push_back({entry.path, entry.name, entry.ext, entry.sha256, entry.moduleId, std::nullopt, entry.identity});
  }
  auto started = start_import(host, std::move(jobs), std::move(language));
  if (!started) return started;
  auto removed = update_found_list([&ids](std::vector<Found> list) -> std::optional<std::vector<Found>> {
    std::erase_if(list, [&ids](const Found& stored) { return ids.contains(stored.id); });
    return list;
  }, generation);
  if (!removed) return fail(std::move(removed.error()));
  return started;
}

void uploaded_append(const std::vector<std::string>& hashes, std::optional<std::uint64_t> generation) {
  (void)update_text_list(
      TextList::Uploaded,
      [&hashes](std::vector<std::string> list) -> std::optional<std::vector<std::string>> {
        // New fingerprints go to the end, so the front holds the oldest. With 4,990 stored and 20
        // added, the list reaches 5,010 and the first 10 are dropped. Repeated fingerprints are
        // not merged.
        list.insert(list.end(), hashes.begin(), hashes.end());
        if (list.size() > UPLOADED_LIST_LIMIT)
          list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(UPLOADED_LIST_LIMIT));
        return list;
      },
      generation);
}

void post_import_event(const nlohmann::json& body) {
  auto answer = net::api_send("POST", "/documents/auto-import/events", &body, true);
  if (answer) (void)net::check_api_response(answer->status, answer->body);
}

bool wait_for_imports_to_end(std::chrono::milliseconds timeout) { return import_threads().wait_until_none(timeout); }

}  // namespace tw::auto_import
