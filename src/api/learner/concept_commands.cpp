// The learner model's service commands: answer checking, the concepts due for review, a course's concept
// map and a module's concepts (kept locally for offline use), and the rebuild of a module's concepts.
// Concepts are read into their records and answered written afresh from them.
#include <algorithm>

#include "api/kit/row.hpp"
#include "api/learner/concept_records.hpp"
#include "api/learner/learner_tables.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "core/wire_json.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

using learner::Concept;
using nlohmann::ordered_json;

// ---- concept review -------------------------------------------------------------------------------

struct ReviewItem {
  Concept concept_record;  // the empty record when the service sent none
  nlohmann::json course_id;
  std::string course_title, module_title, reason;
};

constexpr std::string_view kReviewKeys[] = {"items"};
// The position of a key here is the index that the switch in read_review_item receives, so
// "courseTitle" at 2 must match case 2. Reorder or extend both together.
constexpr std::string_view kReviewItemKeys[] = {"concept", "courseId", "courseTitle", "moduleTitle", "reason"};

ReviewItem read_review_item(json::In& in) {
  ReviewItem item;
  learner::read_lenient_record(in, "struct ConceptReviewItem", kReviewItemKeys, [&](std::size_t i) {
    switch (i) {
      case 0:
        // A null is consumed here and leaves the default record in place; anything else is read as
        // a concept.
        if (!in.take_null()) item.concept_record = learner::read_concept(in);
        break;
      case 1: item.course_id = in.value(); break;
      case 2: item.course_title = learner::read_text_or(in, ""); break;
      case 3: item.module_title = learner::read_text_or(in, ""); break;
      default: item.reason = learner::read_text_or(in, ""); break;
    }
  });
  return item;
}

// Writes all five keys for each item, also those the service left out, which then carry the
// defaults of ReviewItem. ordered_json keeps the keys in the order they are assigned.
ordered_json review_json(const std::vector<ReviewItem>& items) {
  auto list = ordered_json::array();
  for (const auto& item : items) {
    ordered_json o;
    o["concept"] = learner::concept_json(item.concept_record);
    // course_id is held as raw JSON, so it is passed on with the type the service used, and as
    // null when the key was missing.
    o["courseId"] = ordered_json(item.course_id);
    o["courseTitle"] = item.course_title;
    o["moduleTitle"] = item.module_title;
    o["reason"] = item.reason;
    list.push_back(std::move(o));
  }
  ordered_json out;
  out["items"] = std::move(list);
  return out;
}

Result<std::string> review_path(const RowArgs& a) {
  // An absent limit becomes 5, while a given one is held to 1 to 50: 0 becomes 1 and 80 becomes
  // 50.
  std::uint64_t limit = a.given("limit") ? std::clamp<std::uint64_t>(a.unsigned_integer("limit"), 1, 50) : 5;
  std::string path = "/concepts/review?limit=" + std::to_string(limit);
  std::string course_id = a.text("courseId");
  auto course = trim_white_space(course_id);
  // A blank course id is left out of the query altogether. A limit of 80 with the course id " a1 "
  // gives "/concepts/review?limit=50&courseId=a1".
  if (!course.empty()) path += "&courseId=" + percent_encode(course);
  return path;
}

// The path comes from a hook because a template can neither default and clamp the limit nor drop
// the courseId part when it is blank.
constexpr Row kConceptReview{.name = "concept_review", .args = {opt_u32("limit"), opt_text("courseId")},
                             .form = Form::Json, .hooks = {.path = &review_path}};

// Runs the row and reads its reply with `read` into the record `write` answers.
template <class Record>
Result<JsonText> read_reply(const Row& row, const Args& args, Record (*read)(json::In&),
                            ordered_json (*write)(const Record&)) {
  auto reply = run_row(row, args);
  if (!reply) return fail(std::move(reply.error()));
  Record record;
  // A reply that arrives but does not fit the record fails the command with the reader's error, so
  // no partly filled record is written out.
  if (auto ok = json::read_value(*reply, [&](json::In& in) { record = read(in); }); !ok) return fail(ok.error());
  // Only what the record holds reaches the caller. A new field from the service has to be added to
  // the key list, the reader and the writer before it shows up in the answer.
  return ordered_json_text(write(record));
}

std::vector<ReviewItem> read_review(json::In& in) {
  std::vector<ReviewItem> items;
  // The index is ignored because kReviewKeys holds a single key. Without that key the list stays
  // empty and the answer is {"items":[]}.
  learner::read_lenient_record(in, "struct ConceptReview", kReviewKeys,
                               [&](std::size_t) { items = learner::read_record_list<ReviewItem>(in, &read_review_item); });
  return items;
}

Result<JsonText> concept_review(const Args& args) {
  return read_reply<std::vector<ReviewItem>>(kConceptReview, args, &read_review, &review_json);
}

// ---- course concept map ---------------------------------------------------------------------------

struct CourseModule {
  std::string module_id, title;
  double mastery = 0;
  // The same word is the fallback passed to read_text_or in read_course_module, so a missing key
  // and a value that falls back give the same status. Change both together.
  std::string status = "none";
  std::vector<Concept> concepts;
};

struct Objective {
  std::string text;
  double mastery = 0;
  // Paired with the "uncovered" fallback in read_objective, in the same way as the module status.
  std::string status = "uncovered";
  std::vector<std::string> concept_ids;
  std::int64_t practised = 0;
};

struct CourseConcepts {
  std::vector<CourseModule> modules;
  std::vector<Objective> objectives;
};

constexpr std::string_view kCourseKeys[] = {"modules", "objectives"};
// Indexes the switch in read_course_module by position; the last key, "concepts", is handled by
// its default branch, so a key added at the end would land there too unless it gets its own case.
constexpr std::string_view kCourseModuleKeys[] = {"moduleId", "title", "mastery", "status", "concepts"};
// Indexes the switch in read_objective by position, with "practised" falling to the default
// branch.
constexpr std::string_view kObjectiveKeys[] = {"text", "mastery", "status", "conceptIds", "practised"};

CourseModule read_course_module(json::In& in) {
  CourseModule m;
  learner::read_lenient_record(in, "struct CourseConceptModule", kCourseModuleKeys, [&](std::size_t i) {
    switch (i) {
      case 0: m.module_id = learner::read_text_or(in, ""); break;
      case 1: m.title = learner::read_text_or(in, ""); break;
      case 2: m.mastery = learner::read_f64_or_zero(in); break;
      case 3: m.status = learner::read_text_or(in, "none"); break;
      default: m.concepts = learner::read_concept_list(in); break;
    }
  });
  return m;
}

Objective read_objective(json::In& in) {
  Objective o;
  learner::read_lenient_record(in, "struct ObjectiveMastery", kObjectiveKeys, [&](std::size_t i) {
    switch (i) {
      case 0: o.text = learner::read_text_or(in, ""); break;
      case 1: o.mastery = learner::read_f64_or_zero(in); break;
      case 2: o.status = learner::read_text_or(in, "uncovered"); break;
      case 3: o.concept_ids = learner::read_text_list(in); break;
      default: o.practised = learner::read_i64_or_zero(in); break;
    }
  });
  return o;
}

CourseConcepts read_course_concepts(json::In& in) {
  CourseConcepts c;
  learner::read_lenient_record(in, "struct CourseConcepts", kCourseKeys, [&](std::size_t i) {
    // Index 0 is "modules" in kCourseKeys; the other key, "objectives", takes the else branch.
    if (i == 0) c.modules = learner::read_record_list<CourseModule>(in, &read_course_module);
    else c.objectives = learner::read_record_list<Objective>(in, &read_objective);
  });
  return c;
}

// Both lists are created as arrays up front, so a course without modules or objectives answers []
// for them and not null.
ordered_json course_concepts_json(const CourseConcepts& c) {
  auto modules = ordered_json::array();
  for (const auto& m : c.modules) {
    ordered_json o;
    o["moduleId"] = m.module_id;
    o["title"] = m.title;
    o["mastery"] = m.mastery;
    o["status"] = m.status;
    o["concepts"] = learner::concept_list_json(m.concepts);
    modules.push_back(std::move(o));
  }
  auto objectives = ordered_json::array();
  for (const auto& objective : c.objectives) {
    ordered_json o;
    o["text"] = objective.text;
    o["mastery"] = objective.mastery;
    o["status"] = objective.status;
    // An objective without concepts is written with an empty array.
    o["conceptIds"] = objective.concept_ids;
    o["practised"] = objective.practised;
    objectives.push_back(std::move(o));
  }
  ordered_json out;
  out["modules"] = std::move(modules);
  out["objectives"] = std::move(objectives);
  return out;
}

// The id is percent-encoded as it is filled into the path, since this row has no path hook.
constexpr Row kCourseConcepts{.name = "course_concepts", .path = "/courses/{courseId}/concepts",
                              .args = {text("courseId")}, .form = Form::Json};

Result<JsonText> course_concepts(const Args& args) {
  return read_reply<CourseConcepts>(kCourseConcepts, args, &read_course_concepts, &course_concepts_json);
}

// ---- module concepts ------------------------------------------------------------------------------

constexpr Row kModuleConcepts{.name = "module_concepts", .path = "/modules/{moduleId}/concepts",
                              .args = {text("moduleId")}, .form = Form::Json};

// Every good reply is kept (not in a scope opened while it was on its way) and answers any later
// failure of the request; a kept copy that does not read fails with its own error.
Result<JsonText> module_concepts(const Args& args) {
  // Has to be read before the request goes out. Taken after the reply, it would match a scope
  // opened in the meantime, and the concepts would be stored there.
  std::uint64_t generation = db::scope_generation();
  // The arguments are read here only to build the storage key, which is needed whether or not the
  // request succeeds; run_row reads them again for itself. Bad arguments fail here, before any
  // stored copy is considered.
  auto values = read_row_args(kModuleConcepts, args);
  if (!values) return fail(std::move(values.error()));
  // One entry per module: the id "m7" is kept under "concepts_module_m7".
  std::string key = "concepts_module_" + RowArgs(args, *values).text("moduleId");
  auto reply = run_row(kModuleConcepts, args);
  learner::ModuleConcepts module;
  auto read = [&](json::In& in) { module = learner::read_module_concepts(in); };
  if (reply) {
    // A reply that arrives but does not read is an error of its own. It does not fall back to the
    // stored copy, and it does not overwrite that copy either.
    if (auto ok = json::read_value(*reply, read); !ok) return fail(ok.error());
    // The rewritten text is what gets stored, not the raw reply, so read_module_concepts must be
    // able to read what module_concepts_json writes. The result of the store is discarded on
    // purpose of the answer: the caller gets the fresh concepts even if they could not be kept.
    auto text = ordered_json_text(learner::module_concepts_json(module));
    (void)db::kv_set_if_scope(key, text.text, generation);
    return text;
  }
  auto stored = db::kv_get(key);
  // A failing read of the store hides the request's error and is reported in its place.
  if (!stored) return fail(std::move(stored.error()));
  // With no copy stored, the caller sees why the request itself failed.
  if (!*stored) return fail(std::move(reply.error()));
  if (auto ok = json::read_text(**stored, read); !ok) return fail(ok.error());
  // The stored copy passes through the same reader and writer as a fresh reply, so both answers
  // have the same shape.
  return ordered_json_text(learner::module_concepts_json(module));
}

// ---- pass-through rows ----------------------------------------------------------------------------

constexpr Row kCheckAnswer{.name = "check_answer", .method = "POST", .path = "/answers/check",
                           .args = {text("student"), text("reference")},
                           .body = fields(always("student"), always("reference")), .form = Form::Json};
// The module id travels in the path only; the body carries no arguments.
constexpr Row kRebuild{.name = "rebuild_module_concepts", .method = "POST", .path = "/modules/{moduleId}/concepts/rebuild",
                       .args = {text("moduleId")}, .body = empty_object, .form = Form::Json};

// The two row_command entries need no handling of their own, so their replies pass through unread.
// The other three name a function because they read the reply into records, and module_concepts
// also uses the store.
constexpr CommandDef kConceptCommands[] = {
    row_command<kCheckAnswer>(),
    {"concept_review", Mode::Async, nullptr, nullptr, &concept_review},
    {"course_concepts", Mode::Async, nullptr, nullptr, &course_concepts},
    {"module_concepts", Mode::Async, nullptr, nullptr, &module_concepts},
    row_command<kRebuild>(),
};

}  // namespace

// The span stays valid for the whole run, as the table is a constant with static storage.
std::span<const CommandDef> concept_commands() { return kConceptCommands; }

}  // namespace tw::api
