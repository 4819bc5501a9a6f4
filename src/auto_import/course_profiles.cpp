/*
 * Joins what the database holds on each course (its modules, materials and description) with the
 * service's concepts, which are cached as JSON in the key-value store. `course_profiles` drives
 * it: local courses first, then the stored cache, then either that cache or a full refetch, and
 * last the merge per course. The stored JSON is read strictly and discarded whole on an error,
 * while a service reply is read leniently, part by part. A course without a usable module drops
 * out before any request is made for it.
 */
#include "auto_import/course_profiles.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "auto_import/stored_value.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "db/course_queries.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::auto_import {
namespace {

// The position here is the field number that `profiles_from_json` switches on, so 0 must stay
// `fetched_ms`.
constexpr json::Field kProfilesFields[] = {{"fetched_ms"}, {"courses"}};
constexpr std::size_t kMaterialsBytes = 12'000;
constexpr std::string_view kLabelSeparator = " \u00b7 ";
constexpr std::string_view kConceptSeparator = ". ";
// The left join keeps a document that has no cached text, so its title and file name still count.
// COALESCE is needed because a NULL kind compared with 'syllabus' gives NULL, which would drop the
// row.
constexpr std::string_view kMaterialsSql =
    "SELECT d.material_title, d.filename, substr(c.content_text, 1, 3000)\n"
    "         FROM documents d LEFT JOIN doc_cache c ON c.doc_id = d.id\n"
    "         WHERE d.module_id = ?1 AND COALESCE(d.material_kind, '') <> 'syllabus' AND d.replaces_id IS NULL";

// The two parts are told apart by position alone, as in [["Sort a list"],{"m1":"Sorting"}], so the
// order must match what `profiles_to_json` writes.
CachedConcepts read_cached_concepts(json::In& in) {
  CachedConcepts concepts;
  std::size_t count = 0;
  in.array([&] {
    if (count == 0) concepts.objectives = read_string_list(in);
    else if (count == 1) in.map([&](std::string id) { concepts.modules[std::move(id)] = in.string(); });
    else in.fail("a course holds objectives and module concepts only");
    ++count;
  });
  // Catches an array that ended early, with no element or only the objectives.
  if (count != 2) in.fail("a course holds objectives and module concepts");
  return concepts;
}

// Ignores outer white space and ASCII case: " Course Syllabus " matches, "Course Syllabus 2" does
// not. Sizes are compared first because `std::equal` is given no end for the second range.
bool is_course_syllabus(std::string_view title) {
  const std::string_view trimmed = trim_white_space(title);
  constexpr std::string_view kSyllabus = "course syllabus";
  return trimmed.size() == kSyllabus.size() &&
         std::equal(trimmed.begin(), trimmed.end(), kSyllabus.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// An absent member and one of another type look the same to the caller; an empty string still
// counts as present.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A local course with its usable modules, before the concepts are known.
struct LocalCourse {
  CourseProfile profile;
  // Held apart from the profile because `assembled` adds it after the service's objectives, which
  // are not known yet.
  std::string description;
};

// Gives none for a course without a string id or without a usable module. A failed module query
// leaves `module_ids` empty and so drops the course too.
std::optional<LocalCourse> local_course(const nlohmann::json& course) {
  if (!course.is_object()) return std::nullopt;
  const auto id = string_member(course, "id");
  if (!id) return std::nullopt;
  const auto modules = db::query_course_modules(*id);
  LocalCourse local;
  if (modules) local.profile.module_ids = id_title_pairs(*modules);
  if (local.profile.module_ids.empty()) return std::nullopt;
  CourseIn& in = local.profile.course;
  in.key = *id;
  // An empty code is stored as no code, so the label below can test `in.code` alone; an empty
  // title is kept and has to be tested there.
  if (auto code = string_member(course, "code"); code && !code->empty()) in.code = std::move(code);
  in.title = string_member(course, "title");
  if (const auto instructors = course.find("instructors"); instructors != course.end() && instructors->is_array())
    for (const auto& name : *instructors)
      if (name.is_string()) in.instructors.push_back(name.get<std::string>());
  // "CS 101" and "Algorithms" give "CS 101 · Algorithms"; with one of them missing or empty the
  // label is the other, and with neither it is empty.
  if (in.code && in.title && !in.title->empty()) local.profile.label = *in.code + std::string(kLabelSeparator) + *in.title;
  else local.profile.label = in.code ? *in.code : in.title.value_or("");
  local.description = string_member(course, "description").value_or("");
  return local;
}

// None when the local courses cannot be read; a value that is no list holds no course.
std::optional<std::vector<LocalCourse>> local_courses() {
  const auto courses = db::query_courses();
  if (!courses) return std::nullopt;
  std::vector<LocalCourse> kept;
  if (!courses->is_array()) return kept;
  for (const auto& course : *courses)
    if (auto local = local_course(course)) kept.push_back(std::move(*local));
  return kept;
}

// A failed read, an absent key and unreadable JSON all give empty profiles with `fetched_ms` 0,
// which `reusable` then finds too old under a present-day clock.
Profiles stored_profiles() {
  const auto text = db::kv_get(PROFILES_KEY);
  if (!text || !*text) return {};
  auto profiles = profiles_from_json(**text);
  return profiles ? std::move(*profiles) : Profiles{};
}

// One local course missing from the cache makes the whole cache unusable, while cached courses
// that are no longer local do no harm. An age of 43,199,999 ms still passes and 43,200,000 does
// not.
bool reusable(const Profiles& cached, const std::vector<LocalCourse>& courses, std::int64_t now) {
  if (now - cached.fetched_ms > PROFILES_MAX_AGE_MS) return false;
  if (courses.empty()) return true;
  return !cached.courses.empty() && std::all_of(courses.begin(), courses.end(), [&](const LocalCourse& course) {
    return cached.courses.contains(course.profile.course.key);
  });
}

// Every course fetched again, one request at a time; a failed request keeps the course's old entry.
Profiles refetched(const Profiles& previous, const std::vector<LocalCourse>& courses, std::int64_t now) {
  // Starts empty, so courses that are no longer local fall out of the cache. The stamp is `now`
  // even when requests fail, so an old entry carried over counts as fresh for another period.
  Profiles fresh{now, {}};
  for (const auto& course : courses) {
    const std::string& id = course.profile.course.key;
    const auto reply = net::api_request_json("GET", "/courses/" + percent_encode(id) + "/concepts", nullptr, true);
    // Any successful reply replaces the old entry, even one from which no concepts could be read.
    if (reply) fresh.courses[id] = concepts_from_reply(*reply);
    else if (const auto old = previous.courses.find(id); old != previous.courses.end()) fresh.courses[id] = old->second;
  }
  // A failed write only means the next call fetches again.
  (void)db::kv_set(PROFILES_KEY, profiles_to_json(fresh));
  return fresh;
}

// The module's material titles, file names and cached texts, one per line, until past 12,000 bytes.
std::string materials_text(const std::string& module_id) {
  std::string text;
  // Held until the function returns, as the statement runs on its connection. `course_profiles`
  // has finished its requests by the time this is called, so the guard does not span network
  // traffic.
  auto guard = db::db_guard();
  if (!guard) return text;
  auto statement = guard->conn().prepare(kMaterialsSql);
  if (!statement || !statement->bind(1, module_id)) return text;
  for (;;) {
    const auto row = statement->step();
    // The end of the rows and a failed step are treated alike: what was gathered so far is kept.
    if (!row || !*row) break;
    std::array<std::optional<std::string>, 3> values;
    bool readable = true;
    for (int column = 0; column < 3 && readable; ++column) {
      auto value = statement->opt_text(column);
      if (value) values[static_cast<std::size_t>(column)] = std::move(*value);
      else readable = false;
    }
    // The three columns are collected before any is appended, so an unreadable row is left out
    // whole rather than in part.
    if (!readable) continue;
    for (const auto& value : values) {
      if (!value) continue;
      // Tested before appending, so the text may end above the limit: at 11,990 bytes the next
      // value is still added in full, and the one after it ends the loop.
      if (text.size() > kMaterialsBytes) return text;
      text += *value;
      text += '\n';
    }
  }
  return text;
}

// Completes a course with its concepts. A course without an entry in `profiles` gets empty ones
// and keeps its titles, description and materials.
CourseProfile assembled(LocalCourse local, const Profiles& profiles) {
  static const CachedConcepts kNone;
  const auto entry = profiles.courses.find(local.profile.course.key);
  const CachedConcepts& concepts = entry == profiles.courses.end() ? kNone : entry->second;
  CourseIn& course = local.profile.course;
  course.objectives = concepts.objectives;
  if (!trim_white_space(local.description).empty()) course.objectives.push_back(local.description);
  for (const auto& [id, title] : local.profile.module_ids) {
    const auto concept_text = concepts.modules.find(id);
    std::string text = concept_text == concepts.modules.end() ? std::string() : concept_text->second;
    // Materials follow the concept text on a new line; without concept text the result simply
    // starts with the line break.
    if (const std::string materials = materials_text(id); !materials.empty()) text += "\n" + materials;
    ModuleIn module{title, std::nullopt, std::nullopt};
    // Text of white space alone is left unset, so the module then has its title only.
    if (!trim_white_space(text).empty()) module.text = std::move(text);
    // One module is pushed for each pair, in order, so `course.modules[i]` belongs to
    // `module_ids[i]`. Skipping a module here would break that pairing.
    course.modules.push_back(std::move(module));
  }
  // A member is not moved implicitly on return, so without `std::move` the profile would be
  // copied.
  return std::move(local.profile);
}

}  // namespace

Result<Profiles> profiles_from_json(std::string_view text) {
  Profiles profiles;
  const auto read = json::read_text(text, [&](json::In& in) {
    in.record("struct Profiles", kProfilesFields, false, [&](std::size_t field) {
      if (field == 0) profiles.fetched_ms = in.i64();
      else in.map([&](std::string id) { profiles.courses[std::move(id)] = read_cached_concepts(in); });
    });
  });
  // Profiles filled in before the error are dropped; the caller gets the error alone.
  if (!read) return fail(read.error());
  return profiles;
}

// Ids come out sorted, since they are held in a `std::map`, so equal profiles give equal text.
std::string profiles_to_json(const Profiles& profiles) {
  nlohmann::ordered_json courses = nlohmann::ordered_json::object();
  for (const auto& [id, concepts] : profiles.courses) {
    nlohmann::ordered_json modules = nlohmann::ordered_json::object();
    for (const auto& [module_id, text] : concepts.modules) modules[module_id] = text;
    courses[id] = nlohmann::ordered_json::array({concepts.objectives, modules});
  }
  nlohmann::ordered_json out;
  out["fetched_ms"] = profiles.fetched_ms;
  out["courses"] = std::move(courses);
  return compact_json(out);
}

CachedConcepts concepts_from_reply(const nlohmann::json& reply) {
  CachedConcepts concepts;
  if (!reply.is_object()) return concepts;
  if (const auto objectives = reply.find("objectives"); objectives != reply.end() && objectives->is_array())
    for (const auto& objective : *objectives)
      if (objective.is_object())
        if (auto text = string_member(objective, "text")) concepts.objectives.push_back(std::move(*text));
  const auto modules = reply.find("modules");
  if (modules == reply.end() || !modules->is_array()) return concepts;
  for (const auto& module : *modules) {
    if (!module.is_object()) continue;
    const auto id_value = module.find("moduleId");
    if (id_value == module.end()) continue;
    std::string id;
    // A numeric id becomes its JSON text, 42 giving "42", because local module ids are strings and
    // `assembled` looks concepts up by them.
    if (id_value->is_string()) id = id_value->get<std::string>();
    else if (id_value->is_number()) id = id_value->dump();
    else continue;
    const auto concept_list = module.find("concepts");
    if (concept_list == module.end() || !concept_list->is_array()) continue;
    std::vector<std::string> texts;
    for (const auto& item : *concept_list) {
      if (!item.is_object()) continue;
      // The order of the keys sets the order of the text: a name "Sorting" and an objective "Sort
      // a list" give "Sorting. Sort a list", whatever their order in the reply.
      for (const char* key : {"name", "description", "objective"})
        if (auto text = string_member(item, key)) texts.push_back(std::move(*text));
    }
    // A module without any concept text gets no entry, which also keeps `texts.front()` below
    // valid.
    if (texts.empty()) continue;
    std::string joined = texts.front();
    for (std::size_t i = 1; i < texts.size(); ++i) joined.append(kConceptSeparator).append(texts[i]);
    // If a module id occurs twice in the reply, the later one with text wins.
    concepts.modules[id] = std::move(joined);
  }
  return concepts;
}

std::int64_t system_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::vector<std::pair<std::string, std::string>> id_title_pairs(const nlohmann::json& modules) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!modules.is_array()) return pairs;
  for (const auto& module : modules) {
    if (!module.is_object()) continue;
    auto id = string_member(module, "id");
    auto title = string_member(module, "title");
    if (id && title && !is_course_syllabus(*title)) pairs.emplace_back(std::move(*id), std::move(*title));
  }
  return pairs;
}

// Returns before touching the cache or the service when the local courses cannot be read. The
// clock is asked again for a refetch, so the age test and the new stamp may differ slightly.
std::vector<CourseProfile> course_profiles(const MillisecondClock& now_ms) {
  auto local = local_courses();
  if (!local) return {};
  const Profiles cached = stored_profiles();
  const Profiles profiles = reusable(cached, *local, now_ms()) ? cached : refetched(cached, *local, now_ms());
  std::vector<CourseProfile> out;
  for (auto& course : *local) out.push_back(assembled(std::move(course), profiles));
  return out;
}

CourseIn to_course_in(const CourseProfile& profile) { return profile.course; }

}  // namespace tw::auto_import
