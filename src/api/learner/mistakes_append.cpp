// mistakes_append: adds the usable cards to the module's Mistakes deck on the service, after moving a
// deck kept locally by an earlier release.

#include "api/kit/row.hpp"
#include "api/learner/learner_tables.hpp"
#include "api/learner/mistakes_deck.hpp"
#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

nlohmann::json read_cards(json::In& in) { return learner::read_mistake_cards(in); }

constexpr Row kAppendArgs{.name = "mistakes_append",
                          .args = {text("moduleId"), text("name"), custom("cards", &read_cards)}};

Result<nlohmann::json> mistakes_append(const Args& args) {
  auto values = read_row_args(kAppendArgs, args);
  if (!values) return fail(std::move(values.error()));
  RowArgs a(args, *values);
  std::string module_id = a.text("moduleId");
  if (trim_white_space(module_id).empty()) return 0;
  learner::migrate_mistakes_deck(module_id);
  auto cards = learner::usable_cards(a.value("cards").get<std::vector<nlohmann::json>>());
  if (cards.empty()) return 0;
  auto added = learner::post_mistake_cards(module_id, learner::deck_name(a.text("name")), cards);
  if (!added) return fail(std::move(added.error()));
  return *added;
}

constexpr CommandDef kMistakesAppendCommands[] = {{"mistakes_append", Mode::Async, &mistakes_append}};

}  // namespace

std::span<const CommandDef> mistakes_commands() { return kMistakesAppendCommands; }

}  // namespace tw::api
