// Scores `weft text` and pdftotext against the generated fixtures' expected texts, after the same
// normalisation of all three: character similarity and word order, per category and on average.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include "support/program_path.hpp"

namespace {

namespace fs = std::filesystem;

// Returns what the command writes to standard output, or an empty string if no pipe opens. The
// exit status is ignored, so a failing command is scored on whatever text it printed.
std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Single quotes keep the shell from splitting the path at a space or expanding characters in it.
std::string quoted(const fs::path& path) {
  std::string out = "'";
  out += path.string();
  out += '\'';
  return out;
}

// NFKC; a hyphen at a line end before a letter dropped with its break; white space runs as one space.
std::u32string normalise(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  const icu::UnicodeString normal = nfkc->normalize(icu::UnicodeString::fromUTF8(text), status);
  std::u32string chars;
  // moveIndex32 steps over whole code points, so a surrogate pair becomes one char32_t and later
  // counts as one character in the similarity.
  for (int32_t i = 0; i < normal.length(); i = normal.moveIndex32(i, 1)) chars.push_back(static_cast<char32_t>(normal.char32At(i)));
  std::u32string out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == U'-') {
      // Blanks may stand between the hyphen and the break. "exam-\n ple" becomes "example", but
      // "1-\n2" has no letter after the break, so it keeps its hyphen and becomes "1- 2".
      std::size_t j = i + 1;
      while (j < chars.size() && (chars[j] == U' ' || chars[j] == U'\t')) ++j;
      if (j < chars.size() && (chars[j] == U'\n' || chars[j] == U'\f')) {
        std::size_t k = j + 1;
        while (k < chars.size() && u_isUWhiteSpace(static_cast<UChar32>(chars[k]))) ++k;
        if (k < chars.size() && u_isalpha(static_cast<UChar32>(chars[k]))) {
          // The loop's own ++i then lands on k, the first letter after the break.
          i = k - 1;
          continue;
        }
      }
    }
    if (u_isUWhiteSpace(static_cast<UChar32>(chars[i]))) {
      // Nothing is pushed while the output is empty, which strips leading white space. Form feeds
      // count as white space too, so page ends do not affect the scores.
      if (!out.empty() && out.back() != U' ') out.push_back(U' ');
      continue;
    }
    out.push_back(chars[i]);
  }
  while (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

// One minus the edit distance divided by the longer length, so the result lies between 0 and 1,
// and two empty texts score 1. The distance table is kept as a single row over `got`. "cat"
// against "cart" needs one insertion: 1 - 1/4 = 0.75.
double char_similarity(const std::u32string& expected, const std::u32string& got) {
  const std::size_t longer = std::max(expected.size(), got.size());
  if (longer == 0) return 1;
  std::vector<std::size_t> row(got.size() + 1);
  for (std::size_t j = 0; j <= got.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= expected.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= got.size(); ++j) {
      // row[j] still holds the previous row's value here. It has to be saved before it is
      // overwritten, because the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (expected[i - 1] == got[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return 1.0 - static_cast<double>(row[got.size()]) / static_cast<double>(longer);
}

std::vector<std::u32string> words_of(const std::u32string& text) {
  std::vector<std::u32string> words;
  std::u32string word;
  // The added space flushes the last word, which would otherwise be lost at the end of the text.
  for (const char32_t c : text + U" ") {
    if (c == U' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return words;
}

// Length of the longest common subsequence of words, divided by the number of expected words. "a b
// c" against "a c b" keeps two words in order and scores 2/3. Extra words in `got` cost nothing
// here; char_similarity is what counts them. An expected text without words scores 1.
double word_order(const std::u32string& expected, const std::u32string& got) {
  const auto a = words_of(expected), b = words_of(got);
  if (a.empty()) return 1;
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // A match extends the best run that ends before both words; otherwise the better result of
      // skipping one word on either side is carried on.
      row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sums, not averages: one fixture is added with count 1, and readers divide by count when they
// print or compare.
struct Scores {
  double ours_chars = 0, ours_words = 0, theirs_chars = 0, theirs_words = 0;
  int count = 0;
  void add(const Scores& s) {
    ours_chars += s.ours_chars, ours_words += s.ours_words, theirs_chars += s.theirs_chars, theirs_words += s.theirs_words;
    count += s.count;
  }
};

// Generates the fixtures, scores both programs on each of them and compares the averages. A
// missing pdftotext or a failing generator skips the test instead of failing it.
TEST(TextScoring, WeftTextScoresAtLeastAsWellAsPdftotext) {
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("weft-text-fixtures-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path script = tw::test::source_path("tests/leafmill/leafmill-render/fixtures/make_text_fixtures.py");
  const std::string generate = "/usr/bin/python3 " + quoted(script) + " " + quoted(folder);
  if (std::system(generate.c_str()) != 0) GTEST_SKIP() << "the fixture generator needs python3-reportlab and python3-gi-cairo";

  std::map<std::string, Scores> by_category;
  std::ifstream index(folder / "index.tsv");
  std::string line;
  while (std::getline(index, line)) {
    // An index line is a fixture name, a tab and its category; the name leads to both the .pdf and
    // the .txt with the expected text.
    const auto tab = line.find('\t');
    const std::string name = line.substr(0, tab), category = line.substr(tab + 1);
    const fs::path pdf = folder / (name + ".pdf");
    const auto expected = normalise(read_file(folder / (name + ".txt")));
    // Standard error is thrown away so that only the extracted text is scored.
    const auto ours = normalise(run_output(tw::test::program_path("weft") + " text " + quoted(pdf) + " 2>/dev/null"));
    const auto theirs = normalise(run_output("pdftotext -enc UTF-8 " + quoted(pdf) + " - 2>/dev/null"));
    Scores s{char_similarity(expected, ours), word_order(expected, ours), char_similarity(expected, theirs),
             word_order(expected, theirs), 1};
    std::cout << std::fixed << std::setprecision(3) << name << "  ours " << s.ours_chars << " " << s.ours_words
              << "  pdftotext " << s.theirs_chars << " " << s.theirs_words << "\n";
    by_category[category].add(s);
  }
  fs::remove_all(folder);

  Scores total;
  std::cout << "category | ours chars | ours words | pdftotext chars | pdftotext words\n";
  for (const auto& [category, s] : by_category) {
    std::cout << category << " | " << s.ours_chars / s.count << " | " << s.ours_words / s.count << " | "
              << s.theirs_chars / s.count << " | " << s.theirs_words / s.count << "\n";
    // An expectation rather than an assertion, so the rest of the table is still printed when a
    // category has too few fixtures.
    EXPECT_GE(s.count, 3) << category;
    // Adding sums and counts gives each fixture the same weight in the total, whatever the size of
    // its category.
    total.add(s);
  }
  // Stops before the averages divide by zero when the index was missing or empty.
  ASSERT_GT(total.count, 0);
  std::cout << "all | " << total.ours_chars / total.count << " | " << total.ours_words / total.count << " | "
            << total.theirs_chars / total.count << " | " << total.theirs_words / total.count << "\n";
  // Only the overall averages are compared, and a tie passes; a single category may score lower
  // than pdftotext without failing the test.
  EXPECT_GE(total.ours_chars, total.theirs_chars);
  EXPECT_GE(total.ours_words, total.theirs_words);
}

}  // namespace
