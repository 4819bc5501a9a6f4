/*
 * Reads the courses and their modules from the interface's JSON. read_course_list calls
 * read_course_in for each element, which in turn calls read_module_in for each module, all on the
 * same reader, so values are consumed in the order they arrive.
 */
#include "auto_import/course_in_reader.hpp"

#include "auto_import/stored_value.hpp"

namespace tw::auto_import {
namespace {

// Only "key" is required here, and only "title" in a module. The order of the entries must agree
// with the case numbers in the readers below.
constexpr json::Field kCourseFields[] = {{"key"},         {"code", true},       {"title", true}, {"instructors", true},
                                         {"modules", true}, {"objectives", true}, {"syllabusId", true}};
constexpr json::Field kModuleFields[] = {{"title"}, {"week", true}, {"text", true}};

ModuleIn read_module_in(json::In& in) {
  ModuleIn module;
  in.record("struct ModuleIn", kModuleFields, true, [&](std::size_t field) {
    switch (field) {
      case 0: module.title = in.string(); break;
      // A null week is consumed and stays empty, so a week of 0 remains distinct from none.
      case 1: if (!in.take_null()) module.week = in.i64(); break;
      case 2: module.text = in.string_or_null(); break;
    }
  });
  return module;
}

}  // namespace

CourseIn read_course_in(json::In& in) {
  CourseIn course;
  in.record("struct CourseIn", kCourseFields, true, [&](std::size_t field) {
    switch (field) {
      case 0: course.key = in.string(); break;
      case 1: course.code = in.string_or_null(); break;
      case 2: course.title = in.string_or_null(); break;
      case 3: course.instructors = read_string_list(in); break;
      case 4: in.array([&] { course.modules.push_back(read_module_in(in)); }); break;
      case 5: course.objectives = read_string_list(in); break;
      case 6: course.syllabus_id = in.string_or_null(); break;
    }
  });
  return course;
}

std::vector<CourseIn> read_course_list(json::In& in) {
  std::vector<CourseIn> courses;
  in.array([&] { courses.push_back(read_course_in(in)); });
  return courses;
}

}  // namespace tw::auto_import
