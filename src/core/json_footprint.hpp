#pragma once
// What the host holds for a JSON value, piece by piece: the reader bounds what a text may make by
// these same costs, and the budgets of events and replies count values by them.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tw {

// Every value, wherever it sits: its slot in its array or object.
inline constexpr std::size_t kJsonValueCost = 16;
// An object member besides its value: the tree node's links and colour and the key's string.
inline constexpr std::size_t kJsonMemberCost = 4 * sizeof(void*) + sizeof(std::string);
// The container an array or an object allocates.
inline constexpr std::size_t kJsonArrayCost = sizeof(std::vector<int>);
inline constexpr std::size_t kJsonObjectCost = sizeof(std::map<std::string, int>);

// A text held by a string (a value or a key): a short one lives inside it, a longer one in a block of
// its own.
std::size_t json_text_cost(std::size_t length);

// What the host holds for a value: its nodes, strings and containers.
std::size_t json_footprint(const nlohmann::json& value);

}  // namespace tw
