#pragma once
// The user's whole library made available offline in one call: GET /library, one job per listed item,
// the jobs run on one to five worker threads.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <vector>

#include "api/documents/library_jobs.hpp"
#include "core/args.hpp"
#include "core/result.hpp"

namespace tw::documents {

// download_offline: null once every job has ended (failed jobs included), or the listing's error.
Result<nlohmann::json> download_offline(const Args& args);

// Runs every job once on min(max(jobs, 1), 5) workers that take the next job from one counter. A
// worker that fails abnormally ends the call, once all have ended, with "a scoped thread panicked"
// (thrown, for the command's guard to report as a failed task).
void run_library_jobs(std::vector<LibraryJob> jobs, const std::function<void(LibraryJob)>& run_job);

}  // namespace tw::documents
