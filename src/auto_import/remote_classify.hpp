#pragma once
// The service's second opinion on which course and module a file belongs to.
#include <cstddef>
#include <optional>
#include <vector>

#include "auto_import/analysis.hpp"
#include "auto_import/course_profiles.hpp"
#include "core/result.hpp"

namespace tw::auto_import {

inline constexpr std::size_t CLASSIFY_TEXT_CHARS = 4'000;

// Positions in the caller's profiles and in that profile's module_ids.
struct RemotePick {
  std::size_t course = 0;
  std::size_t module = 0;
  bool operator==(const RemotePick&) const = default;
};

// POST /documents/auto-import/classify with the file's name, the first 4000 characters of its text
// and the profiles. None unless the service answers a "match" naming a course and one of its
// modules (only the first profile with that course id is searched); a failed request its error.
Result<std::optional<RemotePick>> classify_remote(const FileAnalysis& file, const std::vector<CourseProfile>& profiles);

}  // namespace tw::auto_import
