// A tree of 3,200 documents (DOCX, PPTX and PDF with syllabus-like text, a few folders deep):
// `scan_folders` with its four read workers against one thread walking and analysing the same
// files. The scan reads the newest 3,000. Then the scan of one file whose pages are costly to read.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "auto_import/scan.hpp"
#include "auto_import/walk.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 3'200;
constexpr std::int64_t kNow = 1'750'000'000'000;

std::vector<std::string> syllabus_lines(int i) {
  return {fmt::format("BIO {} Cell Biology Syllabus", 1000 + i % 900), "Instructor: Dr. Example",
          "Office hours: Monday and Wednesday", "Grading: midterm 30%, final exam 40%, homework 30%",
          "Prerequisite: CHEM 1010", fmt::format("Week 1: Membranes and transport, part {}", i),
          "Attendance is expected at every lecture and laboratory session."};
}

const fs::path& tree() {
  static test_files::TempFolder root;
  static const bool made = [] {
    for (int i = 0; i < kFiles; ++i) {
      const fs::path folder = root / fmt::format("term{}/course{}/week{}", i % 4, i % 25, i % 7);
      const auto lines = syllabus_lines(i);
      fs::path file;
      switch (i % 3) {
        case 0:
          file = folder / fmt::format("notes {}.docx", i);
          test_files::write_docx(file, test_files::docx_document(test_files::docx_paragraphs(lines)));
          break;
        case 1:
          file = folder / fmt::format("slides {}.pptx", i);
          test_files::write_pptx(file, {{1, lines}, {2, lines}, {3, lines}, {4, lines}});
          break;
        default:
          file = folder / fmt::format("handout {}.pdf", i);
          test_files::write_pdf(file, {lines, lines, lines, lines, lines});
          break;
      }
      test_files::set_modified_ms(file, kNow - i);
    }
    return true;
  }();
  (void)made;
  return root.path();
}

void ScanFoldersFourWorkers(benchmark::State& state) {
  const std::vector<std::string> folders = {tree().string()};  // made before the timing starts
  for (auto _ : state) {
    const ScanOutcome outcome = scan_folders({}, folders, 0);
    benchmark::DoNotOptimize(outcome.files->size());
  }
}

void ReferenceOneThreadSameFiles(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    WalkState walk{{}, "", 0, 0};
    walk_folder(walk, tree(), 0);
    std::sort(walk.files.begin(), walk.files.end(),
              [](const ScannedFile& a, const ScannedFile& b) { return a.modified_ms > b.modified_ms; });
    walk.files.resize(std::min(walk.files.size(), SCAN_MAX_FILES));
    std::size_t analysed = 0;
    for (const auto& file : walk.files) analysed += analyse_file(file, SCAN_PAGE_LIMIT, SCAN_TEXT_LIMIT).has_value();
    benchmark::DoNotOptimize(analysed);
  }
}

// One PDF of three pages, each of 100,000 one-letter runs at scattered places: its reading
// order is the costliest part, and a page past its time limit ends the file's reading.
void ScanOfScatteredLettersFile(benchmark::State& state) {
  static test_files::TempFolder root;
  const std::string page = test_files::scattered_letters_content(100'000);
  test_files::write_pdf_contents(root / "scattered.pdf", {page, page, page});
  test_files::set_modified_ms(root / "scattered.pdf", kNow);
  const std::vector<std::string> folders = {root.path().string()};
  for (auto _ : state) {
    const ScanOutcome outcome = scan_folders({}, folders, 0);
    benchmark::DoNotOptimize(outcome.files->size());
  }
  state.SetLabel("one 3-page file, 100,000 runs a page");
}

BENCHMARK(ScanFoldersFourWorkers)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(ReferenceOneThreadSameFiles)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(ScanOfScatteredLettersFile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace tw::auto_import

BENCHMARK_MAIN();
