// Fixed lists of corpus pages drawn at 72 dpi: single-threaded through page jobs, through a
// render pool of 4 workers, and by `mutool draw` (one process per page) as the reference, all in
// one run. One list holds vector and text pages, the other pages with images, shadings,
// patterns or transparency. The counter is pages per second; the goal is single-threaded at
// least as fast as the reference and the pool faster. Both weft runs hand their pixel buffers
// back for reuse, as a viewer that has copied a page out does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "corpus/corpus_sample.hpp"
#include "leafmill/raster/batch_session.hpp"
#include "leafmill/raster/interpreter_settings.hpp"
#include "leafmill/raster/page_job.hpp"

namespace {

namespace fs = std::filesystem;

struct BenchFile {
    fs::path path;
    std::vector<std::uint64_t> pages;  // from 1
};

// A committed page list: a corpus path and a page number per line, grouped by file.
std::vector<BenchFile> read_page_list(const std::string& list_name) {
    std::vector<BenchFile> out;
    std::ifstream in(fs::path(TW_SOURCE_DIR) / "bench" / "weft-interp" / list_name);
    const fs::path corpus = corpus::pdf_dir(TW_SOURCE_DIR);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const fs::path path = corpus / line.substr(0, tab);
        if (out.empty() || out.back().path != path) out.push_back({path, {}});
        out.back().pages.push_back(std::stoull(line.substr(tab + 1)));
    }
    for (const auto& file : out)
        if (!fs::exists(file.path)) std::fprintf(stderr, "missing corpus file %s\n", file.path.c_str());
    return out;
}

const std::vector<BenchFile>& bench_files(const std::string& list_name) {
    static std::map<std::string, std::vector<BenchFile>> lists;
    auto [at, fresh] = lists.try_emplace(list_name);
    if (fresh) at->second = read_page_list(list_name);
    return at->second;
}

std::size_t page_count(const std::string& list_name) {
    std::size_t n = 0;
    for (const auto& file : bench_files(list_name)) n += file.pages.size();
    return n;
}

weft::SharedBuffer read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<const weft::Bytes>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

leafmill::PageJob job_for(std::uint64_t page) {
    leafmill::PageJob job;
    job.page = page - 1;
    job.scale = 1;
    job.tag = 65536;
    return job;
}

void pages_per_second(benchmark::State& state, const std::string& list_name) {
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(page_count(list_name)) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void WeftSingleThread(benchmark::State& state, const std::string& list_name) {
    const leafmill::RenderOptions options;
    for (auto _ : state)
        for (const auto& file : bench_files(list_name)) {
            const auto parsed = weft::parse_with_renderer(read_bytes(file.path), "");
            if (!parsed) continue;
            const auto settings = leafmill::make_interpreter_settings(options);
            weft::InterpreterCache cache;  // one worker's cache, kept across the file's pages
            for (const auto page : file.pages) {
                auto result = leafmill::run_page_job(**parsed, cache, settings, options, job_for(page));
                benchmark::DoNotOptimize(result.pixels.data());
                leafmill::recycle_pixels(std::move(result.pixels));
            }
        }
    pages_per_second(state, list_name);
}

void WeftPoolOfFour(benchmark::State& state, const std::string& list_name) {
    for (auto _ : state)
        for (const auto& file : bench_files(list_name)) {
            std::vector<leafmill::PageJob> jobs;
            for (const auto page : file.pages) jobs.push_back(job_for(page));
            auto session = std::make_shared<leafmill::BatchSession>(leafmill::build_render_pool(read_bytes(file.path), 4, {}), UINT64_MAX);
            leafmill::start_pool_collector(session);
            session->take_in_order(jobs, 8, [](leafmill::JobOutcome outcome) {
                benchmark::DoNotOptimize(outcome.pixels.data());
                leafmill::recycle_pixels(std::move(outcome.pixels));
            });
        }
    pages_per_second(state, list_name);
}

void ReferenceMutoolDraw(benchmark::State& state, const std::string& list_name) {
    for (auto _ : state)
        for (const auto& file : bench_files(list_name))
            for (const auto page : file.pages) {
                const std::string command = "timeout 60 mutool draw -q -r 72 -o /dev/null '" + file.path.string() + "' " + std::to_string(page) + " >/dev/null 2>&1";
                benchmark::DoNotOptimize(std::system(command.c_str()));
            }
    pages_per_second(state, list_name);
}

const std::string kVectorPages = "render_bench_pages.tsv";
const std::string kImagePages = "render_bench_image_pages.tsv";

BENCHMARK_CAPTURE(WeftSingleThread, vector_text, kVectorPages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(WeftPoolOfFour, vector_text, kVectorPages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(ReferenceMutoolDraw, vector_text, kVectorPages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(WeftSingleThread, image_transparency, kImagePages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(WeftPoolOfFour, image_transparency, kImagePages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(ReferenceMutoolDraw, image_transparency, kImagePages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
