#pragma once
// The one canonical word form through which every auto-import comparison goes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tw::auto_import {

// Lower-case alphanumeric words separated by single spaces; a run of ASCII digits is always a word
// of its own ("CS101" gives "cs 101").
std::string normalize_words(std::string_view text);

// Whether `needle`'s words occur consecutively as whole words of `haystack` (both normalised).
bool contains_word(std::string_view haystack, std::string_view needle);

using KeywordSet = std::unordered_set<std::string>;

// The distinctive words of a text: at least 4 bytes, not all ASCII digits, not a stop word.
KeywordSet keyword_set(std::string_view text);

// Document frequencies over a corpus of keyword sets.
struct DocFrequency {
  std::unordered_map<std::string, std::uint64_t> doc_counts;
  std::uint64_t total_docs = 0;
};

// The watcher's course matcher knows the same type by this name.
using DocFrequencies = DocFrequency;

void add_document_words(DocFrequency& frequency, const KeywordSet& words);

// Function words, course vocabulary and file words ("final" stands twice).
extern const std::array<std::string_view, 80> COURSE_STOP_WORDS;
extern const std::array<std::string_view, 143> COMMON_STOP_WORDS;

// The text with every space (U+0020) removed.
std::string remove_spaces(std::string text);
// The first `count` characters (code points) of a text, or all of it when shorter.
std::string_view first_chars(std::string_view text, std::size_t count);

// The words of a normalised text: the pieces between single spaces (one empty word for "").
std::vector<std::string_view> split_words(std::string_view normalised);

// Whether `word` equals an entry of a fixed word list.
template <std::size_t N>
bool is_listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_course_stop_word(std::string_view word);
bool is_ascii_digits(std::string_view word);  // true for the empty word

}  // namespace tw::auto_import
