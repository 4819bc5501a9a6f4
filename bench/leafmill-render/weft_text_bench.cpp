// `weft text` against pdftotext, both run as processes over the same files in one run: a sample of
// the whole corpus, the CJK files without embedded fonts, and the generated textbooks whose text is
// in base-14 fonts the files do not embed; the reference is pdftotext.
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

// The corpus files whose CJK fonts are not embedded, so that their text goes through the
// system-font lookup: small files, each a process that mostly starts, finds a face and stops.
const std::vector<std::filesystem::path>& cjk_files() {
  static const auto files = [] {
    std::vector<std::filesystem::path> found;
    for (const char* name : {"issue3521", "noembed-sjis", "issue2128r", "noembed-jis7", "issue11555", "issue14438", "issue19182",
                             "issue13343", "noembed-eucjp", "issue15053", "noembed-identity", "issue6286"})
      if (const auto path = corpus::pdf_dir(TW_SOURCE_DIR) / "pdfjs" / (std::string(name) + ".pdf"); std::filesystem::exists(path))
        found.push_back(path);
    return found;
  }();
  return files;
}

// Textbooks of 24 and 28 pages set in Times, Helvetica and Courier, none embedded: their text
// takes the metrics of the substitute faces.
const std::vector<std::filesystem::path>& base14_textbooks() {
  static const std::vector<std::filesystem::path> files{std::filesystem::path(STUDY_DOCUMENTS_DIR) / "textbook-times.pdf",
                                                        std::filesystem::path(STUDY_DOCUMENTS_DIR) / "textbook-helvetica.pdf"};
  return files;
}

void run_over_files(benchmark::State& state, const std::vector<std::filesystem::path>& files, const std::string& before,
                    const std::string& after) {
  for (auto _ : state)
    for (const auto& file : files) {
      const std::string command = "timeout 120 " + before + " '" + file.string() + "'" + after + " >/dev/null 2>&1";
      benchmark::DoNotOptimize(std::system(command.c_str()));
    }
  state.counters["files"] = static_cast<double>(files.size());
  state.SetLabel(std::to_string(files.size()) + " files, every page, whole document per process, UTF-8 text to /dev/null");
}

const std::string kWeftText = std::string(WEFT_BINARY) + " text";
const std::string kPdftotext = "pdftotext -enc UTF-8";

void WeftTextOverCorpus(benchmark::State& state) { run_over_files(state, bench_files(), kWeftText, ""); }
void ReferencePdftotextOverCorpus(benchmark::State& state) { run_over_files(state, bench_files(), kPdftotext, " -"); }
void WeftTextOverCjkWithoutEmbeddedFonts(benchmark::State& state) { run_over_files(state, cjk_files(), kWeftText, ""); }
void ReferencePdftotextOverCjkWithoutEmbeddedFonts(benchmark::State& state) { run_over_files(state, cjk_files(), kPdftotext, " -"); }
void WeftTextOverBase14Textbooks(benchmark::State& state) { run_over_files(state, base14_textbooks(), kWeftText, ""); }
void ReferencePdftotextOverBase14Textbooks(benchmark::State& state) { run_over_files(state, base14_textbooks(), kPdftotext, " -"); }

BENCHMARK(WeftTextOverCorpus)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ReferencePdftotextOverCorpus)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Each run is short: several rounds, so that one slow start does not decide the figure.
BENCHMARK(WeftTextOverCjkWithoutEmbeddedFonts)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferencePdftotextOverCjkWithoutEmbeddedFonts)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WeftTextOverBase14Textbooks)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferencePdftotextOverBase14Textbooks)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
