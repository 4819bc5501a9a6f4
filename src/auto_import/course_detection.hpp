#pragma once
// The course code and the course title that a likely syllabus names.
#include <optional>
#include <string>
#include <string_view>

namespace tw::auto_import {

// Letters, one space, number ("CS 101", "CHEM 101L"), counted over the file name (double weight)
// and the first 4000 characters of the text; lines about prerequisites do not count.
std::optional<std::string> detect_course_code(std::string_view file_name, std::string_view text);

// The title after a "course title" label, after "syllabus for ", after the code on its line, or the
// first acceptable line, searched in that order over the first 60 non-empty lines.
std::optional<std::string> detect_course_title(std::string_view text, const std::optional<std::string>& code);

// The shared candidate filter of title detection (exposed for its tests).
std::optional<std::string> clean_title_candidate(std::string_view text, const std::optional<std::string>& code);
std::string_view trim_title_marks(std::string_view text);

}  // namespace tw::auto_import
