#pragma once
// Courses and modules as the interface sends them, read strictly: as objects by key (unknown keys
// skipped) or as arrays of every field in declared order.
#include <vector>

#include "auto_import/course_in.hpp"
#include "core/json_read.hpp"

namespace tw::auto_import {

CourseIn read_course_in(json::In& in);
std::vector<CourseIn> read_course_list(json::In& in);

}  // namespace tw::auto_import
