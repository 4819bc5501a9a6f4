/*
 * Joins the planner, due-review and mixed-review command tables into one list, built on the first
 * call and never freed, so the returned span stays valid.
 */
#include "api/planner/planner_commands.hpp"

#include <vector>

#include "api/planner/planner_tables.hpp"

namespace tw::api {

std::span<const CommandDef> planner_commands() {
  static const auto* all = [] {
    auto* v = new std::vector<CommandDef>;
    for (auto table : {planner_rows(), review_due_commands(), mixed_review_commands()})
      v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw::api
