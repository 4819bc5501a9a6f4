/*
 * Reads the courses a page hands over and writes them to the local store. read_local_course takes
 * a course in object or array form and feeds both through one field reader that goes by index.
 * upsert_courses_local gathers the list in a vector, so the store is reached only after the whole
 * argument was read.
 */
#include "api/courses/local_courses.hpp"

#include <fmt/format.h>

#include <iterator>

#include "core/json_read.hpp"
#include "json/json.hpp"

namespace tw::api::courses {
namespace {

// The switch in read_local_course goes by these positions, so reorder both together.
constexpr json::Field kFields[] = {{"id"}, {"code", true}, {"title"}, {"term", true}, {"year", true}};
// Covers `id`, `code` and `title`: ["a", null, "T"] passes, while ["a", null] is reported as
// invalid length 2.
constexpr std::size_t kRequiredInArray = 3;

}  // namespace

db::LocalCourse read_local_course(json::In& in) {
  db::LocalCourse course;
  auto read_field = [&](std::size_t i) {
    switch (i) {
      case 0: course.id = in.string(); break;
      case 1: course.code = in.string_or_null(); break;
      case 2: course.title = in.string(); break;
      case 3: course.term = in.string_or_null(); break;
      case 4: course.year = in.take_null() ? std::nullopt : std::optional<std::int64_t>(in.i64()); break;
    }
  };
  if (in.peek() != json::Kind::Array) {
    in.record("struct LocalCourse", kFields, false, read_field);
    return course;
  }
  std::size_t count = 0;
  in.array([&] {
    if (count == std::size(kFields)) in.fail("trailing characters");
    read_field(count++);
  });
  if (count < kRequiredInArray)
    in.fail(fmt::format("invalid length {}, expected struct LocalCourse with {} elements", count, std::size(kFields)));
  return course;
}

Result<nlohmann::json> upsert_courses_local(const Args& args) {
  std::vector<db::LocalCourse> courses;
  auto read = read_arg(args, "courses", false,
                       [&](json::In& in) { in.array([&] { courses.push_back(read_local_course(in)); }); });
  if (!read) return fail(std::move(read.error()));
  if (auto written = db::upsert_local_courses(courses); !written) return fail(std::move(written.error()));
  return nlohmann::json();
}

}  // namespace tw::api::courses
