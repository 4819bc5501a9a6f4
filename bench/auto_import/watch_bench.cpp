// The folder watcher's two hot paths. Watching a tree of 5,000 folders (goal: under 1 s) against a
// plain walk of the same tree; filtering 10,000 changed paths of that tree (goal: under 0.5 s)
// against testing their extensions alone.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "auto_import/walk.hpp"
#include "auto_import/watch_loop.hpp"
#include "platform/folder_watch.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;

// Sets each hot path beside a simpler reference over the same input. All four benchmarks use one
// folder tree, which watch_tree builds on its first call and keeps until the process ends. Each
// reaches it before its timed loop, directly or through changed_paths, so building it is not
// measured. The tree holds folders only: changed_paths composes path values below it and creates
// no files.
constexpr int kCourses = 50;
constexpr int kWeeksPerCourse = 99;  // with the course folders: 5,000 folders below the root
constexpr int kEvents = 10'000;

const fs::path& watch_tree() {
  static test_files::TempFolder root;
  static const bool made = [] {
    for (int course = 0; course < kCourses; ++course)
      for (int week = 0; week < kWeeksPerCourse; ++week)
        fs::create_directories(root / fmt::format("course{}/week{}", course, week));
    return true;
  }();
  (void)made;
  return root.path();
}

std::vector<fs::path> changed_paths() {
  std::vector<fs::path> paths;
  for (int i = 0; i < kEvents; ++i) {
    // Each name gets a quarter of the paths, and the leading i keeps them all distinct. For i =
    // 101 the remainder is 1, which gives course1/week2/101Lecture.PDF.
    const char* name = i % 4 == 0 ? "notes.tmp" : (i % 4 == 1 ? "Lecture.PDF" : (i % 4 == 2 ? "slides.pptx" : "essay.docx"));
    paths.push_back(watch_tree() / fmt::format("course{}/week{}/{}{}", i % kCourses, i % kWeeksPerCourse, i, name));
  }
  return paths;
}

void WatchFiveThousandFolders(benchmark::State& state) {
  const fs::path root = watch_tree();
  for (auto _ : state) {
    // The watcher lives for one pass of the loop, so its destruction is timed along with its
    // creation and the watch call. Events are ignored.
    auto watcher = platform::FolderWatcher::create([](const Result<platform::FolderEvent>&) {});
    if (!watcher || !(*watcher)->watch(root)) state.SkipWithError("cannot watch the tree");
    benchmark::DoNotOptimize(watcher);
  }
}

void ReferenceWalkSameTree(benchmark::State& state) {
  const fs::path root = watch_tree();
  for (auto _ : state) {
    std::size_t folders = 0;
    // The iterator does not yield the root itself, so the count is the 5,000 folders below it.
    for (const auto& entry : fs::recursive_directory_iterator(root)) folders += entry.is_directory();
    benchmark::DoNotOptimize(folders);
  }
}

void FilterTenThousandEvents(benchmark::State& state) {
  const std::vector<fs::path> folders{watch_tree()};
  const auto paths = changed_paths();
  for (auto _ : state) {
    std::size_t kept = 0;
    for (const auto& path : paths) kept += passes_watch_filter(path, folders);
    benchmark::DoNotOptimize(kept);
  }
}

void ReferenceExtensionsAlone(benchmark::State& state) {
  const auto paths = changed_paths();
  for (auto _ : state) {
    std::size_t kept = 0;
    // Making the file name string is part of the measured time; the watched folders play no part
    // here.
    for (const auto& path : paths) kept += document_extension(path.filename().string()).has_value();
    benchmark::DoNotOptimize(kept);
  }
}

BENCHMARK(WatchFiveThousandFolders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ReferenceWalkSameTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FilterTenThousandEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ReferenceExtensionsAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tw::auto_import

BENCHMARK_MAIN();
