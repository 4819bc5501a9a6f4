/*
 * Turns JSON into Concept and ModuleConcepts records and back. Each reader hands
 * read_lenient_record a key table and a callback; the callback gets a field's index in that table
 * and picks the member to fill, so the table and the branches must agree. The writers build
 * ordered objects, so the order of their assignments is the order of the output.
 */
#include "api/learner/concept_records.hpp"

#include <vector>

#include "core/json_or_null.hpp"

namespace tw::learner {
namespace {

// A key's position is its case number in read_concept: "mastery" is entry 6 and case 6. A key
// inserted in the middle shifts every later case.
constexpr std::string_view kConceptKeys[] = {"id",        "moduleId", "name",       "description",
                                             "objective", "prereqIds", "mastery",   "confidence",
                                             "status",    "attempts", "lastAt",     "topMistake"};
constexpr std::string_view kModuleKeys[] = {"status", "concepts"};

}  // namespace

void read_lenient_record(json::In& in, std::string_view expected, std::span<const std::string_view> keys,
                         const std::function<void(std::size_t)>& read_field) {
  std::vector<json::Field> fields;
  // Both flags are set for each key, so callers must give their record its defaults before the
  // read.
  for (auto key : keys) fields.push_back({key, true, true});
  in.record(expected, fields, true, read_field, true);
}

// An empty text is replaced just like a null: with "new" as fallback both give "new", while " "
// stays as it is.
std::string read_text_or(json::In& in, std::string_view fallback) {
  if (in.take_null()) return std::string(fallback);
  std::string text = in.string();
  return text.empty() ? std::string(fallback) : text;
}

// Only the list itself may be null; its elements go straight to in.string() with no null test.
std::vector<std::string> read_text_list(json::In& in) {
  std::vector<std::string> out;
  if (in.take_null()) return out;
  in.array([&] { out.push_back(in.string()); });
  return out;
}

double read_f64_or_zero(json::In& in) { return in.take_null() ? 0.0 : in.f64(); }

std::int64_t read_i64_or_zero(json::In& in) { return in.take_null() ? 0 : in.i64(); }

Concept read_concept(json::In& in) {
  Concept c;
  // Covers a record without a status key; a null or empty status becomes "new" in case 8.
  c.status = "new";
  read_lenient_record(in, "struct Concept", kConceptKeys, [&](std::size_t i) {
    switch (i) {
      case 0: c.id = read_text_or(in, ""); break;
      case 1: c.module_id = read_text_or(in, ""); break;
      case 2: c.name = read_text_or(in, ""); break;
      case 3: c.description = read_text_or(in, ""); break;
      case 4: c.objective = read_text_or(in, ""); break;
      case 5: c.prereq_ids = read_text_list(in); break;
      case 6: c.mastery = read_f64_or_zero(in); break;
      case 7: c.confidence = read_f64_or_zero(in); break;
      case 8: c.status = read_text_or(in, "new"); break;
      case 9: c.attempts = read_i64_or_zero(in); break;
      // The last two members stay optional, which keeps "no value" apart from a text; a fallback
      // would erase that difference.
      case 10: c.last_at = in.string_or_null(); break;
      default: c.top_mistake = in.string_or_null(); break;
    }
  });
  return c;
}

std::vector<Concept> read_concept_list(json::In& in) { return read_record_list<Concept>(in, &read_concept); }

ModuleConcepts read_module_concepts(json::In& in) {
  ModuleConcepts m;
  read_lenient_record(in, "struct ModuleConcepts", kModuleKeys, [&](std::size_t i) {
    if (i == 0) m.status = read_text_or(in, "none");
    else m.concepts = read_concept_list(in);
  });
  return m;
}

nlohmann::ordered_json concept_json(const Concept& c) {
  nlohmann::ordered_json o;
  o["id"] = c.id;
  o["moduleId"] = c.module_id;
  o["name"] = c.name;
  o["description"] = c.description;
  o["objective"] = c.objective;
  o["prereqIds"] = c.prereq_ids;
  o["mastery"] = c.mastery;
  o["confidence"] = c.confidence;
  o["status"] = c.status;
  o["attempts"] = c.attempts;
  o["lastAt"] = ordered_json_or_null(c.last_at);
  o["topMistake"] = ordered_json_or_null(c.top_mistake);
  return o;
}

nlohmann::ordered_json concept_list_json(const std::vector<Concept>& concepts) {
  // Starting from array() makes an empty list come out as [], where a default-constructed value
  // would be null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& c : concepts) list.push_back(concept_json(c));
  return list;
}

nlohmann::ordered_json module_concepts_json(const ModuleConcepts& module) {
  nlohmann::ordered_json o;
  o["status"] = module.status;
  o["concepts"] = concept_list_json(module.concepts);
  return o;
}

}  // namespace tw::learner
