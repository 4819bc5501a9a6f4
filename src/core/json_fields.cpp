#include "core/json_fields.hpp"

#include <limits>

#include "json/json.hpp"

namespace tw {

std::optional<std::string> json_string_field(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> json_i64(const nlohmann::json& value) {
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
