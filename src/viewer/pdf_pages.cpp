/*
 * Passes page drawing from calling threads to one worker thread and blocks each caller until its
 * PNG or error text is ready. A request queues a job carrying a promise; the worker takes jobs in
 * arrival order, finds or opens the document, renders the page, encodes it and fulfils the
 * promise. Open documents sit in a list ordered from least to most recently used, which is local
 * to the worker and so needs no lock. The channel's lock guards the queue alone and is not held
 * while drawing, so callers can queue more jobs meanwhile.
 */
#include "viewer/pdf_pages.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "core/allocation_failure.hpp"
#include "core/os_error.hpp"
#include "core/runtime.hpp"
#include "viewer/pdfium_document.hpp"
#include "viewer/png_encode.hpp"

namespace tw::viewer {
namespace {

using PageImageReply = Result<std::vector<std::uint8_t>>;

struct PdfiumJob {
  std::promise<PageImageReply> reply;
  std::filesystem::path path;
  RegularFile file;
  std::uint32_t page = 0;
  std::uint32_t width = 0;
};

// The unbounded job channel; the process keeps its sending side for good.
struct PageJobChannel {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<PdfiumJob> jobs;
  bool receiver_gone = false;
};

struct CachedDocument {
  std::unique_ptr<PdfiumDocument> document;
  std::filesystem::path path;
  struct timespec last_write {};
};

// Atomic because the setter may run on another thread while the worker reads it.
std::atomic<std::int64_t> idle_timeout_ms{kDocumentIdleTimeout.count()};

// Nanoseconds count too, so a file rewritten within the same second is still seen as changed.
bool same_write_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The RGB bytes of RGBA pixels: the alpha byte dropped (every pixel is opaque over the white fill).
std::vector<std::uint8_t> rgb_of_rgba(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  // Two pixels, 8 bytes, become 6. An incomplete pixel at the end is dropped rather than read
  // past.
  for (std::size_t at = 0; at + 4 <= rgba.size(); at += 4) {
    rgb.push_back(rgba[at]);
    rgb.push_back(rgba[at + 1]);
    rgb.push_back(rgba[at + 2]);
  }
  return rgb;
}

// The cached document for the job's path at its file's last-write time, else the job's file opened.
Result<PdfiumDocument*> cached_document(std::list<CachedDocument>& cache, PdfiumJob& job) {
  const struct timespec written = job.file.info.st_mtim;
  for (auto entry = cache.begin(); entry != cache.end(); ++entry)
    if (entry->path == job.path && same_write_time(entry->last_write, written)) {
      // Splicing relinks the entry at the back without copying it, which marks it as the most
      // recently used.
      cache.splice(cache.end(), cache, entry);
      return cache.back().document.get();
    }
  // Entries for this path that reach this point have another write time, so they are closed before
  // the current file is opened.
  cache.remove_if([&](const CachedDocument& entry) { return entry.path == job.path; });
  auto opened = pdfium_open_document(std::move(job.file));
  if (!opened) return fail(std::move(opened.error()));
  // Making room waits until the open has succeeded, so an unreadable file does not push out
  // another document. With four held, the front one is closed and the new one becomes the fourth.
  if (cache.size() >= kMaxOpenDocuments) cache.pop_front();
  cache.push_back({std::move(*opened), job.path, written});
  return cache.back().document.get();
}

PageImageReply run_pdfium_job(std::list<CachedDocument>& cache, PdfiumJob& job) {
  auto document = cached_document(cache, job);
  if (!document) return fail(std::move(document.error()));
  // A request for 50 pixels is drawn at 200 and one for 10000 at 4096; neither is refused.
  const std::uint32_t width = std::clamp(job.width, kMinImageWidth, kMaxImageWidth);
  auto bitmap = pdfium_render_page(**document, job.page, width);
  if (!bitmap) return fail(std::move(bitmap.error()));
  auto png = encode_png_rgb(rgb_of_rgba(bitmap->pixels), bitmap->width, bitmap->height);
  if (!png) return fail("the page couldn't be encoded: " + png.error());
  return std::move(*png);
}

void pdfium_worker_main(const std::shared_ptr<PageJobChannel>& channel) {
  std::list<CachedDocument> cache;
  while (true) {
    std::optional<PdfiumJob> job;
    {
      std::unique_lock lock(channel->lock);
      // The deadline is worked out afresh for each wait, so the idle time counts from the end of
      // the last job. The steady clock keeps changes to the wall clock out of it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idle_timeout_ms.load());
      // The predicate covers wake-ups without a job and jobs queued while the worker was busy,
      // whose notification nobody was waiting for.
      if (channel->arrived.wait_until(lock, deadline, [&] { return !channel->jobs.empty(); })) {
        job.emplace(std::move(channel->jobs.front()));
        channel->jobs.pop_front();
      }
    }
    // No job means the wait timed out. The lock has been released by now, so closing documents
    // does not hold up callers.
    if (!job) {
      while (!cache.empty()) cache.pop_front();  // closed in list order
      continue;
    }
    // This answer stands when the try block throws before assigning a result.
    PageImageReply reply = fail("the page could not be drawn");
    try {
      reply = answer_allocation_failure([&] { return run_pdfium_job(cache, *job); });
    } catch (...) {
      // The thread carries on; the cache keeps what it holds.
    }
    // Reached after success and exception alike, so the waiting caller gets its reply.
    job->reply.set_value(std::move(reply));
  }
}

// The channel, with the "pdf-pages" thread started on first use. When the thread cannot be made the
// channel has no receiver and every request answers that the thread stopped.
std::shared_ptr<PageJobChannel> page_job_channel() {
  // The channel pointer is never deleted, so it stays valid for the detached thread and for
  // callers during exit. Static initialization also makes concurrent first callers share one
  // thread.
  static auto* channel = [] {
    auto* made = new std::shared_ptr<PageJobChannel>(std::make_shared<PageJobChannel>());
    auto started = spawn_detached_thread(
        [receiver = *made] {
          set_thread_name("pdf-pages");
          pdfium_worker_main(receiver);
        });
    if (!started) (*made)->receiver_gone = true;
    return made;
  }();
  return *channel;
}

}  // namespace

Result<std::vector<std::uint8_t>> request_page_from_thread(const std::filesystem::path& path, RegularFile file,
                                                           std::uint32_t page, std::uint32_t width) {
  const auto& loaded = pdfium();
  // Checked before the channel is asked for, so no thread is started when the library is
  // unavailable.
  if (!loaded) return fail(loaded.error());
  auto channel = page_job_channel();
  std::future<PageImageReply> answer;
  {
    std::lock_guard lock(channel->lock);
    if (channel->receiver_gone) return fail(kPageThreadStopped);
    PdfiumJob job{{}, path, std::move(file), page, width};
    // The future has to be taken before the job, and the promise in it, is moved into the queue.
    answer = job.reply.get_future();
    channel->jobs.push_back(std::move(job));
  }
  channel->arrived.notify_one();
  try {
    // A promise destroyed without a value makes get() throw future_error, which is reported as a
    // stopped thread.
    return answer.get();
  } catch (const std::future_error&) {
    return fail(kPageThreadStopped);
  }
}

void set_document_idle_timeout_for_test(std::chrono::milliseconds timeout) { idle_timeout_ms.store(timeout.count()); }

}  // namespace tw::viewer
