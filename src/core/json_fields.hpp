#pragma once
// Lenient reads of members of service JSON that was already parsed: a member of the wrong type reads
// as absent, never as an error.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// A copy of the member's text when `value` is an object whose member `name` is a string.
std::optional<std::string> json_string_field(const nlohmann::json& value, std::string_view name);
// As json_string_field, the text moved out of `value` instead (its member is left an empty string).
std::optional<std::string> take_json_string_field(nlohmann::json& value, std::string_view name);

// The value when it is a JSON integer that fits a signed 64-bit integer: 3.0, "3" and 2^63 do not.
std::optional<std::int64_t> json_i64(const nlohmann::json& value);

// The member's value when `value` is an object whose member `name` is a boolean; else false.
bool json_flag_field(const nlohmann::json& value, std::string_view name);

}  // namespace tw
