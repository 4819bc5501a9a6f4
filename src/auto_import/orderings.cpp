/*
 * Sorts scan results into the order in which they are listed.
 */
#include "auto_import/orderings.hpp"

#include <tuple>

namespace tw::auto_import {

// The pointers refer to elements of `files`, so that vector must outlive the result and must not
// be resized meanwhile.
std::vector<const FileAnalysis*> scan_candidate_order(const std::vector<FileAnalysis>& files) {
  std::vector<const FileAnalysis*> candidates;
  for (const auto& file : files)
    if (is_found_score(file.score)) candidates.push_back(&file);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const FileAnalysis* a, const FileAnalysis* b) { return a->modified_ms > b->modified_ms; });
  return candidates;
}

void syllabus_list_order(std::vector<SyllabusItem>& items) {
  // std::optional orders an absent value first and compares present strings bytewise.
  std::stable_sort(items.begin(), items.end(), [](const SyllabusItem& a, const SyllabusItem& b) {
    // false sorts before true, which puts current items ahead of older ones.
    return std::tie(a.older, a.code) < std::tie(b.older, b.code);
  });
}

}  // namespace tw::auto_import
