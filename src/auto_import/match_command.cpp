// Matching the files of the last scan to the courses the interface describes.

#include "auto_import/command_handlers.hpp"
#include "auto_import/command_items.hpp"
#include "auto_import/course_in_reader.hpp"
#include "auto_import/last_scan.hpp"
#include "auto_import/scan_matcher.hpp"
#include "json/json.hpp"

namespace tw::auto_import::handlers {

// Arguments are read before the scan is looked up, so a malformed one is reported even when no
// scan is remembered. The scan's files are only read, and the result goes out as ready-made JSON
// text.
Result<JsonText> match(const Args& args) {
  std::vector<CourseIn> courses;
  auto read = read_arg(args, "courses", false, [&](json::In& in) { courses = read_course_list(in); });
  if (!read) return fail(std::move(read.error()));
  auto exclude = arg_strings(args, "exclude");
  if (!exclude) return fail(std::move(exclude.error()));
  // This local pointer keeps the list alive for the whole matching, even if a new scan replaces it
  // meanwhile.
  const ScanFiles files = last_scan_files();
  if (!files) return fail("scan again");
  return JsonText{file_matches_json(match_scanned_files(courses, *exclude, *files))};
}

}  // namespace tw::auto_import::handlers
