#pragma once
// A module's Mistakes deck lives on the study service; earlier releases kept it in the kv table under
// "mistakes_deck:" and the module id. Blocking: call these on a command's job.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tw::json { class In; }

namespace tw::learner {

// One card as the service takes it: `front` and `back` always, `concepts` when not empty, `aiAnswer`
// when true, `questionItemId` when given. Read from an object by key or from an array of at most five
// values in that order; null or missing values take their defaults.
nlohmann::json read_mistake_card(json::In& in);
// A list of such cards.
std::vector<nlohmann::json> read_mistake_cards(json::In& in);

// The cards (as read_mistake_card gives them) whose front and back both hold something besides white
// space, in order.
std::vector<nlohmann::json> usable_cards(const std::vector<nlohmann::json>& cards);

// "Mistakes" for a name that is empty once trimmed, else the trimmed name.
std::string deck_name(std::string_view name);

// Posts `cards` (usable, in order) to the module's deck in batches of 50, one after another; the first
// failure ends it with its error. Answers the sum of the replies' `added` counts (wrapping, 32 bits).
Result<std::uint32_t> post_mistake_cards(const std::string& module_id, const std::string& name,
                                         const std::vector<nlohmann::json>& cards);

// Moves a deck kept locally for the module to the service and deletes the local copy once it is sent
// (or unreadable, or without usable cards); a failed send keeps it for the next time. Never fails
// towards the caller. Two moves of the same module run one after the other, so a deck goes once.
void migrate_mistakes_deck(const std::string& module_id);

}  // namespace tw::learner
