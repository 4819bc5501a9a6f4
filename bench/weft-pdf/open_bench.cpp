// Open and load every object of the ten largest unencrypted corpus files, against "qpdf --check"
// on the same files in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cos/document/objects.hpp"
#include "corpus_files.hpp"
#include "cos/document/open.hpp"

namespace {

// Walks the corpus in the order it is given and keeps the paths that open and have no Encrypt
// entry in the trailer. Fewer than ten come back when the corpus runs out first.
std::vector<std::filesystem::path> largest_files() {
    std::vector<std::filesystem::path> chosen;
    for (const auto& path : bench::corpus_files_by_size(TW_SOURCE_DIR)) {
        std::ifstream in(path, std::ios::binary);
        auto bytes = std::make_shared<const weft::Bytes>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto doc = weft::open_document(bytes, std::nullopt);
        if (doc && !(*doc)->trailer.get("Encrypt")) chosen.push_back(path);
        // Tested after each file, so files past the tenth match are not even read.
        if (chosen.size() == 10) break;
    }
    return chosen;
}

// The scan runs on the first call alone; both benchmarks then work on the same list.
const std::vector<std::filesystem::path>& files() {
    static const auto chosen = largest_files();
    return chosen;
}

std::vector<weft::SharedBuffer> file_bytes() {
    std::vector<weft::SharedBuffer> buffers;
    for (const auto& path : files()) {
        std::ifstream in(path, std::ios::binary);
        buffers.push_back(std::make_shared<const weft::Bytes>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    return buffers;
}

void OpenAndLoadEveryObject(benchmark::State& state) {
    // Read before the timed loop, so the figures cover parsing and not the disk.
    const auto buffers = file_bytes();
    std::size_t objects = 0;
    for (auto _ : state) {
        for (const auto& bytes : buffers) {
            const auto doc = weft::open_document(bytes, std::nullopt);
            if (!doc) continue;
            for (const auto n : weft::xref_object_numbers(*(*doc)->xref_index, (*doc)->bytes())) {
                // The loaded object is thrown away, and DoNotOptimize keeps the compiler from
                // dropping the load with it.
                benchmark::DoNotOptimize(weft::load_object(**doc, n));
                ++objects;
            }
        }
    }
    state.counters["files"] = static_cast<double>(buffers.size());
    // The total is divided by the number of iterations: 3 passes over 2000 objects count 6000 and
    // show 2000.
    state.counters["objects"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kAvgIterations);
}
BENCHMARK(OpenAndLoadEveryObject)->Unit(benchmark::kMillisecond);

void ReferenceToolCheck(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& path : files()) {
            // Each run starts a shell and a process, so their start-up is part of the measured
            // time.
            const std::string command = "qpdf --check '" + path.string() + "' >/dev/null 2>&1";
            benchmark::DoNotOptimize(std::system(command.c_str()));
        }
    }
    state.counters["files"] = static_cast<double>(files().size());
}
BENCHMARK(ReferenceToolCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
