#pragma once
// An optional member of a written record: its value, or JSON null when there is none.

#include <optional>

#include "json/json.hpp"

namespace tw {

template <class Json, class T>
Json json_or_null_as(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

template <class T>
nlohmann::json json_or_null(const std::optional<T>& value) {
  return json_or_null_as<nlohmann::json>(value);
}

template <class T>
nlohmann::ordered_json ordered_json_or_null(const std::optional<T>& value) {
  return json_or_null_as<nlohmann::ordered_json>(value);
}

}  // namespace tw
