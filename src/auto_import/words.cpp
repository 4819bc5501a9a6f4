/*
 * Reduces text to lowercase words and counts them per document. normalize_words produces the form
 * the other functions build on: words parted by single spaces, with none at either end.
 * keyword_set chains normalising, splitting and filtering, and add_document_words adds the
 * resulting set to the statistics. contains_word and split_words take their input as already
 * normalised and do not check it.
 */
#include "auto_import/words.hpp"

#include <algorithm>

#include "core/unicode.hpp"

namespace tw::auto_import {

// Entries are lowercase because words are compared after normalising. The size must follow the
// list: a larger number leaves empty entries at the end, a smaller one does not compile. The
// repeated "final" counts twice towards it.
const std::array<std::string_view, 80> COURSE_STOP_WORDS = {
    "the", "and", "for", "with", "from", "into", "about", "this", "that", "their", "your", "will", "what",
    "when", "which", "students", "student", "course", "courses", "class", "lecture", "lectures", "chapter",
    "chapters", "module", "modules", "unit", "units", "week", "weeks", "topic", "topics", "introduction",
    "intro", "overview", "review", "exam", "exams", "midterm", "final", "quiz", "quizzes", "homework",
    "assignment", "assignments", "part", "section", "notes", "slides", "basic", "basics", "fundamentals",
    "principles", "concepts", "understand", "understanding", "able", "apply", "describe", "explain",
    "identify", "analyze", "using", "use", "learn", "learning", "objectives", "outcomes", "skills", "lesson",
    "session", "day", "pdf", "docx", "pptx", "copy", "final", "draft", "version", "new",
};

// Some words stand in both lists. keyword_set tests both, but is_course_stop_word looks only at
// the first, so a word needed there must be in that one.
const std::array<std::string_view, 143> COMMON_STOP_WORDS = {
    "also", "been", "being", "both", "come", "could", "does", "done", "each", "even", "ever", "every",
    "first", "from", "give", "given", "good", "great", "have", "here", "high", "however", "into", "just",
    "know", "last", "less", "like", "long", "made", "make", "many", "more", "most", "much", "must", "need",
    "next", "once", "only", "other", "over", "same", "seen", "should", "show", "shown", "since", "some",
    "such", "take", "than", "them", "then", "there", "these", "they", "thing", "things", "those", "three",
    "through", "time", "times", "together", "under", "until", "upon", "very", "want", "well", "were",
    "where", "while", "within", "without", "work", "would", "year", "years", "after", "again", "against",
    "along", "among", "another", "around", "because", "before", "below", "between", "called", "case",
    "cases", "different", "during", "example", "examples", "following", "form", "found", "general",
    "important", "include", "includes", "including", "large", "level", "life", "number", "often", "order",
    "page", "pages", "people", "place", "point", "possible", "problem", "problems", "small", "something",
    "state", "system", "systems", "terms", "type", "types", "used", "uses", "value", "ways", "what",
    "which", "whole", "will", "with", "word", "words", "world", "write", "your", "yours",
};

namespace {

// Digit means ASCII digits only. Other numerals are classed with the letters, so "x²" stays one
// word while "x2" becomes "x 2".
enum class CharClass { Separator, Digit, Other };

CharClass classify(char32_t c) {
  if (c < 0x80) {
    if (c >= '0' && c <= '9') return CharClass::Digit;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter ? CharClass::Other : CharClass::Separator;
  }
  const GeneralCategory category = general_category(c);
  const bool numeric =
      category == GeneralCategory::Nd || category == GeneralCategory::Nl || category == GeneralCategory::No;
  return numeric || is_alphabetic(c) ? CharClass::Other : CharClass::Separator;
}

}  // namespace

// Words end at separators and where letters and digits meet: "CS101_Week-3" becomes "cs 101 week
// 3".
std::string normalize_words(std::string_view text) {
  std::string out;
  // Only a starting size; the result can outgrow the text, as "a1b2" turns into "a 1 b 2".
  out.reserve(text.size());
  bool at_word_start = true;
  CharClass previous = CharClass::Separator;
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t c = next_code_point(text, offset);
    const CharClass kind = classify(c);
    if (kind == CharClass::Separator) {
      previous = CharClass::Separator;
      // A space is written only after a word, so leading separators add nothing and a run of them
      // adds one space.
      if (!at_word_start) out.push_back(' ');
      at_word_start = true;
      continue;
    }
    if (!at_word_start && previous != CharClass::Separator && previous != kind) out.push_back(' ');
    previous = kind;
    if (c < 0x80)
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    else
      append_lower_full(out, c);
    at_word_start = false;
  }
  // Separators at the end have left one space behind: "exam!" is "exam " at this point.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The search resumes one character after a refused match rather than past it, since a valid
// occurrence may overlap it: in "aa a a" the needle "a a" is refused at 1 and found at 3.
bool contains_word(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return false;
  // The same as finding " needle " in " haystack ", without building either: an occurrence counts
  // when a space or an end of the haystack stands on both sides of it.
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    // In "part art" the needle "art" is refused at 1, where a p stands before it, and accepted at
    // 5, where it ends with the haystack.
    if ((at == 0 || haystack[at - 1] == ' ') && (end == haystack.size() || haystack[end] == ' ')) return true;
  }
  return false;
}

// The words are views into the argument, whose text must outlive them. An empty text gives one
// empty word, not an empty list.
std::vector<std::string_view> split_words(std::string_view normalised) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start <= normalised.size();) {
    const std::size_t space = std::min(normalised.find(' ', start), normalised.size());
    words.push_back(normalised.substr(start, space - start));
    start = space + 1;
  }
  return words;
}

bool is_course_stop_word(std::string_view word) { return is_listed(COURSE_STOP_WORDS, word); }

// True for an empty word as well, as no character fails the test.
bool is_ascii_digits(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

KeywordSet keyword_set(std::string_view text) {
  KeywordSet words;
  // Kept in a named variable because the split words point into it.
  const std::string normalised = normalize_words(text);
  for (const std::string_view word : split_words(normalised)) {
    // The length is in UTF-8 bytes, not characters. From "Organic Chemistry 2024 notes" the words
    // "organic" and "chemistry" remain: "2024" is all digits and "notes" is a stop word.
    if (word.size() < 4 || is_course_stop_word(word) || is_listed(COMMON_STOP_WORDS, word) || is_ascii_digits(word))
      continue;
    words.emplace(word);
  }
  return words;
}

// Takes a set, so a word raises its count once per document however often it occurs. A document
// without keywords still raises total_docs.
void add_document_words(DocFrequency& frequency, const KeywordSet& words) {
  ++frequency.total_docs;
  for (const auto& word : words) ++frequency.doc_counts[word];
}

// Joins what normalize_words has split, such as "cs 101" to "cs101"; the text is taken by value,
// so the caller's own string stays as it is.
std::string remove_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// Counts code points and cuts between them, so no multi-byte character is split: two characters of
// "école" with a precomposed é are three bytes. A shorter text comes back whole, and the result is
// a view into the argument.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t n = 0; n < count && offset < text.size(); ++n) next_code_point(text, offset);
  return text.substr(0, offset);
}

}  // namespace tw::auto_import
