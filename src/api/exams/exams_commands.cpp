/*
 * Joins the six exam command tables into one list, built on the first call and never freed, so the
 * returned span stays valid until exit.
 */
#include "api/exams/exams_commands.hpp"

#include <vector>

#include "api/exams/exam_tables.hpp"

namespace tw::api {

std::span<const CommandDef> exams_commands() {
  static const auto* all = [] {
    auto* v = new std::vector<CommandDef>;
    for (auto table : {exam_rows(), practice_rows(), study_rows(), question_source_commands(), study_event_commands(),
                       guide_sheet_commands()})
      v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw::api
