// list_module_flashcards: a module's flashcard sets from the service, each with the number of its cards
// mastered on this device. A Mistakes deck kept locally by an earlier release moves to the service
// first, so the list includes it.

#include "api/kit/forms.hpp"
#include "api/learner/mistakes_deck.hpp"
#include "api/study_sets/study_set_tables.hpp"
#include "core/encoding.hpp"
#include "db/card_progress.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

constexpr Row kListArgs{.name = "list_module_flashcards", .args = {text("moduleId")}};

// Every set with a text id gets the local count in place of the service's `mastered`.
void add_mastered_counts(nlohmann::json& reply) {
  if (!reply.is_object()) return;
  auto sets = reply.find("sets");
  if (sets == reply.end() || !sets->is_array()) return;
  for (auto& set : *sets) {
    if (!set.is_object()) continue;
    auto id = set.find("id");
    if (id == set.end() || !id->is_string()) continue;
    set["mastered"] = db::mastered_card_count(id->get<std::string>());
  }
}

Result<nlohmann::json> list_module_flashcards(const Args& args) {
  auto values = read_row_args(kListArgs, args);
  if (!values) return fail(std::move(values.error()));
  std::string module_id = RowArgs(args, *values).text("moduleId");
  learner::migrate_mistakes_deck(module_id);
  auto reply = run_form(Form::Json, {.path = "/modules/" + percent_encode(module_id) + "/flashcards"});
  if (reply) add_mastered_counts(*reply);
  return reply;
}

constexpr CommandDef kModuleFlashcardsCommands[] = {{"list_module_flashcards", Mode::Async, &list_module_flashcards}};

}  // namespace

std::span<const CommandDef> module_flashcard_commands() { return kModuleFlashcardsCommands; }

}  // namespace tw::api
