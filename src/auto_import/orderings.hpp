#pragma once
// The fixed orders in which auto-import lists reach the interface; every sort is stable.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auto_import/analysis.hpp"

namespace tw::auto_import {

// One entry of a scan reply's syllabus list (written by the scan command with the keys "id", "name",
// "folder", "modifiedMs", "pages", "code", "title", "older").
struct SyllabusItem {
  std::string id;
  std::string name;
  std::string folder;
  std::optional<std::string> code;
  std::optional<std::string> title;
  std::int64_t modified_ms = 0;
  std::uint32_t pages = 0;
  bool older = false;
};

// The found analyses of a scan (score at least FOUND_SCORE), newest first, ties in scan order.
std::vector<const FileAnalysis*> scan_candidate_order(const std::vector<FileAnalysis>& files);

// Items not `older` first; then no code before any code, codes compared bytewise.
void syllabus_list_order(std::vector<SyllabusItem>& items);

// Newest `found_ms(entry)` first; entries found at the same millisecond keep their order.
template <class Entry, class FoundMs>
void found_list_order(std::vector<Entry>& entries, FoundMs found_ms) {
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const Entry& a, const Entry& b) { return found_ms(a) > found_ms(b); });
}

}  // namespace tw::auto_import
