/*
 * Fetches the library listing and runs its jobs on a small pool of threads. The workers share one
 * atomic counter: a worker draws an index, moves the job out of that slot and runs it, until an
 * index falls past the end. The call returns after the threads are joined, so the references they
 * hold to its locals stay valid.
 */
#include "api/documents/offline_library.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::documents {
namespace {

constexpr std::size_t kMaxWorkers = 5;

struct JobSlot {
  std::mutex mutex;
  std::optional<LibraryJob> job;
};

void library_job_worker(std::atomic<std::size_t>& next_job, std::vector<JobSlot>& slots,
                        const std::function<void(LibraryJob)>& run_job) {
  for (;;) {
    // The atomic add hands out an index once, so no two workers share a slot. With 7 jobs and 5
    // workers, indices 0 to 6 run jobs, and the draws 7 to 11 end the workers.
    std::size_t index = next_job.fetch_add(1);
    if (index >= slots.size()) return;
    std::lock_guard lock(slots[index].mutex);
    if (auto job = std::exchange(slots[index].job, std::nullopt)) run_job(std::move(*job));
  }
}

}  // namespace

void run_library_jobs(std::vector<LibraryJob> jobs, const std::function<void(LibraryJob)>& run_job) {
  std::vector<JobSlot> slots(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) slots[i].job = std::move(jobs[i]);
  std::atomic<std::size_t> next_job{0};
  std::atomic<bool> panicked{false};
  {
    std::vector<std::jthread> workers;  // joined when the block ends, also when starting one fails
    // An empty list still starts one worker, which draws index 0, finds it past the end and
    // returns.
    const std::size_t count = std::clamp<std::size_t>(slots.size(), 1, kMaxWorkers);
    for (std::size_t i = 0; i < count; ++i)
      workers.emplace_back([&] {
        // An exception that left the thread's function would terminate the process, so it is
        // caught here and reported through the flag after the join.
        try {
          library_job_worker(next_job, slots, run_job);
        } catch (...) {  // the others go on and take its slots
          panicked.store(true);
        }
      });
  }
  if (panicked.load()) throw std::runtime_error("a scoped thread panicked");
}

Result<nlohmann::json> download_offline(const Args&) {
  // Taken before the request, so the jobs carry the generation in which the download was asked
  // for, even if it changes while the listing is under way.
  const auto generation = db::scope_generation();
  auto listing = net::api_request_json("GET", "/library", nullptr, true);
  if (!listing) return fail(std::move(listing.error()));
  run_library_jobs(library_jobs_of(*listing), [generation](LibraryJob job) { run_library_job(std::move(job), generation); });
  return nullptr;
}

}  // namespace tw::documents
