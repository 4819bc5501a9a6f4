// `weft trace` against `mutool trace`, one process per page over the committed list of corpus pages
// and over the corpus's heaviest path page; the reference is mutool.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "corpus/corpus_sample.hpp"

namespace {

using Page = std::pair<std::filesystem::path, std::string>;

// Each list line is a file path relative to the corpus root and a page, parted by white space. The
// list is read once, on the first call, and both listed-page benchmarks share it, so they trace
// the same pages in the same order. A list that can't be opened gives an empty vector, which
// run_pages reports as an absent corpus.
const std::vector<Page>& listed_pages() {
  static const auto pages = [] {
    std::vector<Page> out;
    std::ifstream in(std::filesystem::path(TW_SOURCE_DIR) / "bench" / "weft-interp" / "trace_pages.txt");
    const auto root = corpus::pdf_dir(TW_SOURCE_DIR);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string file, page;
      // A line with fewer than two fields is dropped, and text after the second is ignored:
      // "a/b.pdf 3 x" gives root/a/b.pdf and "3". The page stays text because it only goes into a
      // command line.
      if (fields >> file >> page) out.emplace_back(root / file, page);
    }
    return out;
  }();
  return pages;
}

// About 38,000 paths on one page.
const std::vector<Page>& heavy_page() {
  static const std::vector<Page> page = {{corpus::pdf_dir(TW_SOURCE_DIR) / "pdfjs" / "issue12810.pdf", "1"}};
  return page;
}

// Only the first page's file is looked for, standing for the whole corpus.
void run_pages(benchmark::State& state, const std::vector<Page>& pages, const std::string& tool) {
  if (pages.empty() || !std::filesystem::exists(pages.front().first)) {
    state.SkipWithError("the corpus is absent");
    return;
  }
  // One iteration runs the whole list, so the reported time is for all pages together; divide it
  // by the `pages` counter for a time per page.
  for (auto _ : state)
    for (const auto& [file, page] : pages) {
      const std::string command = "timeout 120 " + tool + " '" + file.string() + "' " + page + " >/dev/null 2>&1";
      benchmark::DoNotOptimize(std::system(command.c_str()));
    }
  state.counters["pages"] = static_cast<double>(pages.size());
  state.SetLabel(std::to_string(pages.size()) + (pages.size() == 1 ? " page" : " pages") + ", one page per process, trace to /dev/null");
}

void WeftTraceListedPages(benchmark::State& state) { run_pages(state, listed_pages(), WEFT_BINARY " trace"); }
void ReferenceMutoolTraceListedPages(benchmark::State& state) { run_pages(state, listed_pages(), "mutool trace"); }
void WeftTraceHeavyPathPage(benchmark::State& state) { run_pages(state, heavy_page(), WEFT_BINARY " trace"); }
void ReferenceMutoolTraceHeavyPathPage(benchmark::State& state) { run_pages(state, heavy_page(), "mutool trace"); }

// The work happens in child processes, which this process's own CPU time leaves out, so wall time
// is measured.
BENCHMARK(WeftTraceListedPages)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ReferenceMutoolTraceListedPages)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(WeftTraceHeavyPathPage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceMutoolTraceHeavyPathPage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
