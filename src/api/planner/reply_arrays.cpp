/*
 * Walks a JSON value along a space-separated path by recursion, one step per call, and puts an
 * empty array at the last step; "cards * tags" goes through cards, then each element, then tags.
 */
#include "api/planner/reply_arrays.hpp"

#include "json/json.hpp"

namespace tw::planner {
namespace {

void ensure_steps(nlohmann::json& value, std::string_view steps) {
  if (steps.empty()) return;
  auto space = steps.find(' ');
  std::string_view step = steps.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? std::string_view() : steps.substr(space + 1);
  if (step == "*") {
    if (!value.is_array()) return;
    for (auto& element : value) ensure_steps(element, rest);
    return;
  }
  if (!value.is_object()) return;
  auto member = value.find(step);
  // A missing parent ends the walk here and is not created.
  if (!rest.empty()) {
    if (member != value.end()) ensure_steps(*member, rest);
    return;
  }
  // The end() test comes first because the null test dereferences the iterator.
  if (member == value.end()) value[std::string(step)] = nlohmann::json::array();
  else if (member->is_null()) *member = nlohmann::json::array();
}

}  // namespace

void ensure_array_at(nlohmann::json& value, std::string_view path) { ensure_steps(value, path); }

}  // namespace tw::planner
