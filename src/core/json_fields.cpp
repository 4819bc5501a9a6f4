/*
 * Reads typed values out of JSON without throwing on a wrong shape: a value that is not an object,
 * a missing member or another type gives an empty answer, or false for a flag.
 */
#include "core/json_fields.hpp"

#include <limits>

#include "json/json.hpp"

namespace tw {

namespace {

// The member `name` when `value` is an object whose member `name` is a string.
template <class Json>
Json* string_member(Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() || !it->is_string() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> json_string_field(const nlohmann::json& value, std::string_view name) {
  if (const auto* member = string_member(value, name)) return member->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> take_json_string_field(nlohmann::json& value, std::string_view name) {
  // Moves the string out instead of copying it. The member stays in `value` with unspecified
  // contents, so its old text must not be relied on.
  if (auto* member = string_member(value, name)) return std::move(member->get_ref<std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> json_i64(const nlohmann::json& value) {
  // Unsigned values are tested first because is_number_integer is true for them too, and a large
  // one would not fit. 9223372036854775807 passes, one more gives none, and so does 1.0, a float.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool json_flag_field(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return false;
  auto it = value.find(name);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace tw
