#pragma once
// Small PDF files made by the tests, a clock the tests move, and raster functions that record,
// block or throw, for driving a real render pool.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "leafmill/raster/batch_session.hpp"
#include "leafmill/thread_name.hpp"

#include "leafmill/pdf_from_objects.hpp"

namespace pool_test {

using namespace std::chrono_literals;

// A valid file of `pages` pages of 200 x 100 points, each drawing a rectangle.
inline weft::SharedBuffer pdf_with_pages(int pages) {
    std::vector<std::string> objects;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 200 100] >>");
    const std::string content = "0 0 1 rg 10 10 50 50 re f";
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const std::string file = leafmill_test::pdf_from_objects(objects);
    return std::make_shared<const weft::Bytes>(file.begin(), file.end());
}

inline leafmill::PageJob raster_job(std::uint64_t page, float scale = 1, std::uint64_t tag = 65536) {
    leafmill::PageJob job;
    job.page = page;
    job.tag = tag;
    job.scale = scale;
    return job;
}

// A monotonic clock that moves only when told to.
struct ManualClock {
    std::atomic<std::int64_t> nanos{1'000'000'000};
    leafmill::Clock::time_point now() const { return leafmill::Clock::time_point(std::chrono::nanoseconds(nanos.load())); }
    void advance(std::chrono::nanoseconds by) { nanos += by.count(); }
};

// Counts raster calls and lets a test wait for the n-th one.
struct CallLog {
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    std::vector<std::string> thread_names;
    std::vector<const weft::ParsedDocument*> documents;

    // Returns the number of this call, from 1.
    int record(const weft::ParsedDocument& document);
    // True once `count` calls were made (false after a generous wait, so a fault fails the test
    // instead of hanging it).
    bool wait_for_calls(int count);
};

// Blocks until the job's cancel flag is set, as a page that never finishes.
void block_until_cancelled(const weft::InterpreterSettings& settings);

// A raster function that shows `watch` what it was given and returns a blank page of the size asked for.
template <class Watch>
leafmill::RasterFunction blank_pages(Watch watch) {
    return [watch = std::move(watch)](const weft::ParsedDocument& document, const weft::PageInfo& page, weft::InterpreterCache& cache,
                                      const weft::InterpreterSettings& settings, const weft::RenderSettings& render) {
        watch(document, page, cache, settings, render);
        return weft::Words(std::size_t{render.width} * render.height);
    };
}

// A session over a real pool with its collector running; `seams.raster` defaults to a recorder.
struct RunningSession {
    std::shared_ptr<leafmill::BatchSession> session;
    RunningSession(std::size_t workers, leafmill::PoolSeams seams, std::uint64_t budget = UINT64_MAX, int pages = 4,
                   std::function<void(leafmill::RenderPool&)> adjust = {});
    // Waits for a want's result (a generous bound turns a hang into a failure).
    leafmill::JobOutcome result(const leafmill::PageJob& want);
    template <class Body>
    auto with_pool(Body&& body) {
        auto lease = session->lock_pool();
        return body(lease->pool());
    }
};

}  // namespace pool_test
