// open_and_inspect on the ten largest unencrypted corpus files, through each object back end,
// against "qpdf --json" on the same files in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corpus_files.hpp"
#include "cos/document/open.hpp"
#include "leafmill/inspect/open.hpp"

namespace {

using leafmill::inspect::SourceChoice;

weft::SharedBuffer read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<const weft::Bytes>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> largest_files() {
    std::vector<std::filesystem::path> chosen;
    for (const auto& path : bench::corpus_files_by_size(TW_SOURCE_DIR)) {
        const auto opened = leafmill::inspect::open_and_inspect(read_file(path), std::nullopt);
        if (opened && !opened->report.encrypted) chosen.push_back(path);
        if (chosen.size() == 10) break;
    }
    return chosen;
}

const std::vector<std::filesystem::path>& files() {
    static const auto chosen = largest_files();
    return chosen;
}

void OpenAndInspect(benchmark::State& state, SourceChoice sources) {
    std::vector<weft::SharedBuffer> buffers;
    for (const auto& path : files()) buffers.push_back(read_file(path));
    for (auto _ : state)
        for (const auto& bytes : buffers)
            benchmark::DoNotOptimize(leafmill::inspect::open_and_inspect(bytes, std::nullopt, {sources, {}, {}}));
    state.counters["files"] = static_cast<double>(buffers.size());
}
BENCHMARK_CAPTURE(OpenAndInspect, auto, SourceChoice::Auto)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndInspect, own_reader, SourceChoice::ReaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndInspect, compat_reader, SourceChoice::CompatOnly)->Unit(benchmark::kMillisecond);

void ReferenceToolJson(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& path : files()) {
            const std::string command = "qpdf --json '" + path.string() + "' >/dev/null 2>&1";
            benchmark::DoNotOptimize(std::system(command.c_str()));
        }
    state.counters["files"] = static_cast<double>(files().size());
}
BENCHMARK(ReferenceToolJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
