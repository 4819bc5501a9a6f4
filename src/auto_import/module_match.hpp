#pragma once
// The module whose distinctive title words occur in a short normalised text about a file.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auto_import/course_in.hpp"

namespace tw::auto_import {

struct ModuleMatch {
  std::size_t course = 0;  // position in the course list
  std::size_t module = 0;  // position in that course's modules
  friend bool operator==(const ModuleMatch&, const ModuleMatch&) = default;
};

// The normalised words of a module title from the first word that is neither all digits nor a
// course stop word.
std::vector<std::string> module_title_words(std::string_view title);

// The first module, in course and module order, whose phrase of at least two significant words
// occurs as whole words in `text` (normalised); none when modules of two courses match.
std::optional<ModuleMatch> match_module_title(std::span<const CourseIn> courses, std::string_view text);

}  // namespace tw::auto_import
