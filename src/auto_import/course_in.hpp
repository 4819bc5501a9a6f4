#pragma once
// A course and its modules as the interface describes them (fields in their declared order).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::auto_import {

struct ModuleIn {
  std::string title;
  std::optional<std::int64_t> week;
  std::optional<std::string> text;
  bool operator==(const ModuleIn&) const = default;
};

struct CourseIn {
  std::string key{};
  std::optional<std::string> code{};
  std::optional<std::string> title{};
  std::vector<std::string> instructors{};
  std::vector<ModuleIn> modules{};  // a match names a module by its position here
  std::vector<std::string> objectives{};
  std::optional<std::string> syllabus_id{};  // "syllabusId"
  bool operator==(const CourseIn&) const = default;
};

}  // namespace tw::auto_import
