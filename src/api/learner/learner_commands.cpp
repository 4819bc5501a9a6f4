/*
 * Joins the mistakes and concept command tables into one list, built on the first call and never
 * freed.
 */
#include "api/learner/learner_commands.hpp"

#include <vector>

#include "api/learner/learner_tables.hpp"

namespace tw::api {

std::span<const CommandDef> learner_commands() {
  static const auto* all = [] {
    auto* v = new std::vector<CommandDef>;
    for (auto table : {mistakes_commands(), concept_commands()}) v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw::api
