/*
 * Finds the course code by a weighted vote over the file name and the head of the text. Matches of
 * the main pattern go into one tally for both sources, while matches of the short pattern are
 * counted apart, from the text only. The heaviest tallied code wins, and a short code is
 * considered only when the tally is empty.
 */
#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <vector>

#include "auto_import/course_detection.hpp"
#include "auto_import/patterns.hpp"
#include "auto_import/text_lines.hpp"
#include "auto_import/words.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

constexpr std::array<std::string_view, 60> CODE_WORD_EXCLUSIONS = {
    "FALL", "SPRING", "SUMMER", "WINTER", "TERM", "ROOM", "RM",  "ISBN", "PAGE", "PG",   "PP",    "SUITE",
    "BLDG", "HALL",   "FAX",    "TEL",    "PHONE", "ZIP", "BOX", "UTC",  "GMT",  "EST",  "CST",   "PST",
    "CRN",  "ID",     "NO",     "NUM",    "VOL",  "ED",   "CH",  "SEC",  "MON",  "TUE",  "WED",   "THU",
    "FRI",  "SAT",    "SUN",    "AM",     "PM",   "JAN",  "FEB", "MAR",  "APR",  "MAY",  "JUN",   "JUL",
    "AUG",  "SEP",    "SEPT",   "OCT",    "NOV",  "DEC",  "COVID", "SDG", "ISO", "USD",  "EXT",   "CODE",
};

constexpr std::array<std::string_view, 4> REQUISITE_MARKERS = {"prerequisite", "corequisite", "co-requisite",
                                                               "pre-requisite"};
// A code once in the name weighs as much as one found twice in the text, and the tie goes to the
// name because its first_seen is lower. A third sighting in the text wins with 3 to 2.
constexpr std::uint64_t kNameWeight = 2;
constexpr std::uint64_t kLineWeight = 1;
constexpr std::uint64_t kLineBase = 1000;
constexpr std::uint64_t kLineStep = 10;
constexpr std::size_t CODE_HEAD_CHARS = 4000;
constexpr std::uint64_t kShortCodeMinimum = 2;

struct CodeTally {
  std::uint64_t weight = 0;
  std::uint64_t first_seen = 0;
};

// Keyed by code text, so that a remaining tie goes to the bytewise smaller code, never to
// hash-map order.
using CodeTallies = std::map<std::string, CodeTally, std::less<>>;

// Short-code counts in order of first sighting: equal counts go to the code seen first.
struct ShortCodeCounts {
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  std::unordered_map<std::string, std::size_t> index;

  void add(std::string code) {
    // try_emplace copies the code into the index, so it is still whole when it is moved into
    // counts. The stored position is the one the new entry is about to take.
    const auto [at, inserted] = index.try_emplace(code, counts.size());
    if (inserted) counts.emplace_back(std::move(code), 0);
    ++counts[at->second].second;
  }
};

bool excluded(std::string_view letters) { return is_listed(CODE_WORD_EXCLUSIONS, letters); }

std::string code_text(std::string_view text, const RegexMatch& match) {
  std::string code(match.group(text, 1));
  code.push_back(' ');
  code.append(match.group(text, 2));
  return code;
}

void collect_course_codes(std::string_view text, std::uint64_t weight, std::uint64_t base, CodeTallies& tallies) {
  const auto matches = find_all(COURSE_CODE_PATTERN, text);
  // Every match has its number k, ignored ones too.
  for (std::size_t k = 0; k < matches.size(); ++k) {
    if (excluded(matches[k].group(text, 1))) continue;
    const auto [entry, inserted] = tallies.try_emplace(code_text(text, matches[k]));
    if (inserted) entry->second.first_seen = base + k;
    entry->second.weight += weight;
  }
}

bool names_requisite(std::string_view line) {
  const std::string lowered = lower_full(line);
  return std::any_of(REQUISITE_MARKERS.begin(), REQUISITE_MARKERS.end(),
                     [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

}  // namespace

std::optional<std::string> detect_course_code(std::string_view file_name, std::string_view text) {
  CodeTallies tallies;
  std::string name = upper_full(file_name);
  // "cs_101" is searched as "CS 101". The lines of the text are searched in their own case.
  std::replace(name.begin(), name.end(), '_', ' ');
  collect_course_codes(name, kNameWeight, 0, tallies);

  ShortCodeCounts short_codes;
  std::uint64_t i = 0;
  for_each_line(first_chars(text, CODE_HEAD_CHARS), [&](std::string_view line) {
    // The number advances before the requisite check, so a skipped line still uses up its ten
    // places.
    const std::uint64_t base = kLineBase + kLineStep * i++;
    if (names_requisite(line)) return true;
    collect_course_codes(line, kLineWeight, base, tallies);
    for (const auto& match : find_all(SHORT_CODE_PATTERN, line))
      if (!excluded(match.group(line, 1))) short_codes.add(code_text(line, match));
    return true;
  });

  // The order is reversed for weight, so the minimum is the heaviest code, and among equals the
  // one seen first.
  const auto best = std::min_element(tallies.begin(), tallies.end(), [](const auto& a, const auto& b) {
    if (a.second.weight != b.second.weight) return a.second.weight > b.second.weight;
    return a.second.first_seen < b.second.first_seen;
  });
  if (best != tallies.end()) return best->first;
  // Again the minimum under a reversed order: the highest count, and the first entry among equal
  // ones.
  const auto best_short = std::min_element(short_codes.counts.begin(), short_codes.counts.end(),
                                           [](const auto& a, const auto& b) { return a.second > b.second; });
  // A short code seen just once is too weak a sign and gives no result.
  if (best_short != short_codes.counts.end() && best_short->second >= kShortCodeMinimum) return best_short->first;
  return std::nullopt;
}

}  // namespace tw::auto_import
