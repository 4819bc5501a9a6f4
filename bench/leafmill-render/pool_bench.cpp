// 1,000 tile jobs (256 x 256) of one corpus page through a render pool of 1 and of 4 workers, in
// one run; the counter is jobs per second (the goal: 4 workers at least 3 times one, the speed-up line
// the ratio printer adds).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "leafmill/raster/batch_session.hpp"

namespace {

constexpr int kJobs = 1000;
constexpr float kScale = 2;
constexpr std::uint64_t kPage = 10;  // a page of running text

weft::SharedBuffer corpus_page_file() {
    const auto path = std::filesystem::path(TW_SOURCE_DIR) / ".." / "shared" / "corpus" / "pdf" / "pdfjs" / "freeculture.pdf";
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<const weft::Bytes>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Tiles over one page at scale 2; each job has a tag of its own so all 1,000 are distinct.
std::vector<leafmill::PageJob> tile_jobs() {
    std::vector<leafmill::PageJob> jobs;
    for (int i = 0; i < kJobs; ++i) {
        leafmill::PageJob job;
        job.page = kPage;
        job.tag = static_cast<std::uint64_t>(kScale * 65536) + static_cast<std::uint64_t>(i);
        job.scale = kScale;
        job.tile = leafmill::TileRect{static_cast<std::uint32_t>(i % 4) * 256, static_cast<std::uint32_t>(i / 4 % 6) * 256, 256, 256};
        jobs.push_back(job);
    }
    return jobs;
}

void BM_PoolTiles(benchmark::State& state) {
    const auto bytes = corpus_page_file();
    const auto jobs = tile_jobs();
    for (auto _ : state) {
        auto pool = leafmill::build_render_pool(bytes, static_cast<std::size_t>(state.range(0)), {});
        auto session = std::make_shared<leafmill::BatchSession>(std::move(pool), UINT64_MAX);
        leafmill::start_pool_collector(session);
        // The viewer's want lists are short; so is this window.
        session->take_as_finished(jobs, 4 * static_cast<std::size_t>(state.range(0)), [](leafmill::JobOutcome outcome) {
            benchmark::DoNotOptimize(outcome.pixels.data());
        });
    }
    state.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(kJobs) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("1,000 tiles of 256 x 256 of one page at scale 2, in process, no encoding");
}

BENCHMARK(BM_PoolTiles)->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
