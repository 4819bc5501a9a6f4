// `weft text` against pdftotext, both run as processes over the same corpus files in one run;
// the reference is pdftotext.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corpus/corpus_sample.hpp"

namespace {

// Every 20th corpus file of each folder, the same for both tools.
const std::vector<std::filesystem::path>& bench_files() {
  static const auto files = corpus::sample(corpus::all_pdf_files(TW_SOURCE_DIR), 20);
  return files;
}

void run_over_files(benchmark::State& state, const std::string& before, const std::string& after) {
  for (auto _ : state)
    for (const auto& file : bench_files()) {
      const std::string command = "timeout 120 " + before + " '" + file.string() + "'" + after + " >/dev/null 2>&1";
      benchmark::DoNotOptimize(std::system(command.c_str()));
    }
  state.counters["files"] = static_cast<double>(bench_files().size());
  state.SetLabel(std::to_string(bench_files().size()) + " files, every page, whole document per process, UTF-8 text to /dev/null");
}

void WeftTextOverCorpus(benchmark::State& state) { run_over_files(state, std::string(WEFT_BINARY) + " text", ""); }
void ReferencePdftotextOverCorpus(benchmark::State& state) { run_over_files(state, "pdftotext -enc UTF-8", " -"); }

BENCHMARK(WeftTextOverCorpus)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ReferencePdftotextOverCorpus)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
