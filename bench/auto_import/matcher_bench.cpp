// The course matcher of 20 courses of 12 modules, each module with a material text, ranking 3,000
// files of 6,000-byte texts.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "auto_import/course_matcher.hpp"

namespace tw::auto_import {
namespace {

// Times matching alone: the texts, the word frequencies and the matcher are built once, and the
// timed loop only formats a file name and calls match_file for each file. Courses and files draw
// on the same word generator, so file i shares words with module i % 12 of course i % 20. Both
// indexes repeat together every 60 files, so the 3,000 texts are 60 different ones, 50 copies of
// each.
constexpr int kCourses = 20;
constexpr int kModules = 12;
constexpr int kFiles = 3'000;
constexpr std::size_t kTextBytes = 6'000;

// Made-up words that differ by course and module, so that word sets overlap only in part.
std::string words_for(int course, int module, int count) {
  std::string text;
  // Neighbouring courses share some term numbers: course 0 draws from 0 to 12, course 1 from 7 to
  // 19, course 2 from 14 up.
  for (int i = 0; i < count; ++i) text += fmt::format("term{}x{}y{} ", course * 7 + i % 13, module + i % 5, i % 17);
  return text;
}

std::vector<CourseIn> courses() {
  std::vector<CourseIn> list;
  for (int c = 0; c < kCourses; ++c) {
    CourseIn course{fmt::format("c{}", c), fmt::format("SUBJ {}", 100 + c), fmt::format("Subject {} studies", c),
                    {fmt::format("Dr. Teacher{}", c)}, {}, {words_for(c, 0, 30)}, {}};
    for (int m = 0; m < kModules; ++m)
      course.modules.push_back({fmt::format("Week {}: Topic{} part{}", m + 1, c, m), m + 1, words_for(c, m, 200)});
    list.push_back(std::move(course));
  }
  return list;
}

std::string file_text(int i) {
  std::string text = fmt::format("SUBJ {} notes\n", 100 + i % kCourses);
  while (text.size() < kTextBytes) text += words_for(i % kCourses, i % kModules, 20);
  // The loop repeats the same 20 words, so the length grows but the vocabulary does not; this cut
  // may split the last word.
  text.resize(kTextBytes);
  return text;
}

void RankThreeThousandFiles(benchmark::State& state) {
  DocFrequencies frequencies;
  std::vector<std::string> texts;
  for (int i = 0; i < kFiles; ++i) {
    texts.push_back(file_text(i));
    add_document_words(frequencies, keyword_set(texts.back()));
  }
  const CourseMatcher matcher = build_course_matcher(courses(), {}, idf_table(frequencies));
  for (auto _ : state) {
    std::size_t matched = 0;
    for (int i = 0; i < kFiles; ++i)
      matched += match_file(matcher, fmt::format("lecture{} notes.pdf", i % kModules + 1), texts[i]).has_value();
    benchmark::DoNotOptimize(matched);
  }
}

BENCHMARK(RankThreeThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tw::auto_import

BENCHMARK_MAIN();
