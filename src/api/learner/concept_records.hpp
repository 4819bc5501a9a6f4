#pragma once
// The learner model's records: a concept with the student's mastery of it, and a module's concepts.
// Read leniently (null and missing values take their defaults, unknown keys are skipped, an array form
// holds the fields in order) and always written afresh: every key, in declared order, nothing else.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tw::json { class In; }

namespace tw::learner {

struct Concept {
  std::string id, module_id, name, description, objective;
  std::vector<std::string> prereq_ids;
  double mastery = 0, confidence = 0;
  std::string status;  // "new" when read without one; empty only in the empty record
  std::int64_t attempts = 0;
  std::optional<std::string> last_at, top_mistake;
};

struct ModuleConcepts {
  std::string status = "none";
  std::vector<Concept> concepts;
};

// Readers over the strict reader (a parsed value or a text); their errors end the read.
Concept read_concept(json::In& in);
std::vector<Concept> read_concept_list(json::In& in);  // null reads as no concepts
ModuleConcepts read_module_concepts(json::In& in);

nlohmann::ordered_json concept_json(const Concept& record);
nlohmann::ordered_json concept_list_json(const std::vector<Concept>& concepts);
nlohmann::ordered_json module_concepts_json(const ModuleConcepts& module);

// ---- the field rules the learner's records share ----------------------------------------------------

// Reads a record named `expected` ("struct Concept") whose fields are `keys` in declared order, every one
// optional and defaulted in the array form too; an array form longer than the record is refused.
void read_lenient_record(json::In& in, std::string_view expected, std::span<const std::string_view> keys,
                         const std::function<void(std::size_t)>& read_field);
std::string read_text_or(json::In& in, std::string_view fallback);  // null and "" give `fallback`
std::vector<std::string> read_text_list(json::In& in);             // null gives the empty list
double read_f64_or_zero(json::In& in);
std::int64_t read_i64_or_zero(json::In& in);
// A list of records read by `element`; null gives the empty list.
template <class T, class Read>
std::vector<T> read_record_list(json::In& in, Read element);

}  // namespace tw::learner

#include "core/json_read.hpp"

namespace tw::learner {

template <class T, class Read>
std::vector<T> read_record_list(json::In& in, Read element) {
  std::vector<T> out;
  if (in.take_null()) return out;
  in.array([&] { out.push_back(element(in)); });
  return out;
}

}  // namespace tw::learner
