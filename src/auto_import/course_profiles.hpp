#pragma once
// What auto-import knows of each local course for matching files to it: code, title, label,
// instructors, objectives and description, and per module its title and a text made of the
// service's concepts and the module's own materials. Only the concepts come from the service; they
// are kept under "auto_import.profiles" and reused for 12 hours.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auto_import/course_in.hpp"
#include "core/result.hpp"

namespace tw::auto_import {

inline constexpr std::string_view PROFILES_KEY = "auto_import.profiles";
// The concept cache is fresh up to this age (a time in the future counts as fresh).
inline constexpr std::int64_t PROFILES_MAX_AGE_MS = 43'199'999;

struct CourseProfile {
  CourseIn course;
  std::string label;  // "code · title", or whichever of the two there is
  std::vector<std::pair<std::string, std::string>> module_ids;  // id and title, in module order
};

// One course's concepts as the service answered them.
struct CachedConcepts {
  std::vector<std::string> objectives;
  std::map<std::string, std::string> modules;  // module id to its concept text
  bool operator==(const CachedConcepts&) const = default;
};

struct Profiles {
  std::int64_t fetched_ms = 0;
  std::map<std::string, CachedConcepts> courses;  // by course id
  bool operator==(const Profiles&) const = default;
};

// The stored form: {"fetched_ms":N,"courses":{id:[[objective…],{module id:text…}]}}, read strictly.
Result<Profiles> profiles_from_json(std::string_view text);
std::string profiles_to_json(const Profiles& profiles);
// A concepts reply: objectives' texts, and per module the concepts' name, description and
// objective joined by ". ". Parts of another shape are passed over.
CachedConcepts concepts_from_reply(const nlohmann::json& reply);

// Milliseconds since 1970 now; 0 before 1970.
using MillisecondClock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

// One profile per local course with a usable module, in local course order. Never fails: every
// failure gives fewer or emptier profiles. Blocks on the database and, when the cache is stale or
// lacks a course, on one concepts request per course.
std::vector<CourseProfile> course_profiles(const MillisecondClock& now_ms = system_now_ms);

// The (id, title) of each module object with string id and title, except a "course syllabus".
std::vector<std::pair<std::string, std::string>> id_title_pairs(const nlohmann::json& modules);

CourseIn to_course_in(const CourseProfile& profile);

}  // namespace tw::auto_import
