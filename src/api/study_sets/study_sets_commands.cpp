/*
 * Joins the study-set command tables into one list, built on the first call and never freed, so
 * the returned span stays valid for the whole run.
 */
#include "api/study_sets/study_sets_commands.hpp"

#include <vector>

#include "api/study_sets/study_set_tables.hpp"

namespace tw::api {

std::span<const CommandDef> study_sets_commands() {
  static const auto* all = [] {
    auto* v = new std::vector<CommandDef>;
    for (auto table : {set_rows(), quiz_rows(), assignment_rows(), practice_set_rows(), card_grading_commands(),
                       material_notes_commands(), module_flashcard_commands()})
      v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw::api
