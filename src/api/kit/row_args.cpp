/*
 * Typed reads of named arguments from the JSON object in values. The typed getters look their key
 * up through value(), which answers a shared null for a missing key, so an absent argument and one
 * of the wrong type both end as nullopt, a zero or empty value, or the caller's fallback.
 */
#include <algorithm>

#include "api/kit/row.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {
const nlohmann::json kNull;
}

// True also for a key that holds null, which value() alone cannot tell from an absent key.
bool RowArgs::given(std::string_view key) const { return values.contains(key); }

const nlohmann::json& RowArgs::value(std::string_view key) const {
  auto it = values.find(key);
  return it == values.end() ? kNull : *it;
}

std::string RowArgs::text(std::string_view key) const { return opt_text(key).value_or(std::string()); }

std::optional<std::string> RowArgs::opt_text(std::string_view key) const {
  const auto& v = value(key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::int64_t RowArgs::integer(std::string_view key) const { return opt_integer(key).value_or(0); }

std::optional<std::int64_t> RowArgs::opt_integer(std::string_view key) const {
  const auto& v = value(key);
  if (!v.is_number_integer()) return std::nullopt;
  return v.get<std::int64_t>();
}

std::int64_t RowArgs::clamped(std::string_view key, std::int64_t min, std::int64_t max, std::int64_t fallback) const {
  auto given = opt_integer(key);
  // The fallback is returned as it is, not held to the range; with 1 to 50, a given 80 becomes 50.
  return given ? std::clamp(*given, min, max) : fallback;
}

std::uint64_t RowArgs::unsigned_integer(std::string_view key) const {
  const auto& v = value(key);
  // A number stored as signed gives 0 here, even a positive one.
  return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
}

double RowArgs::number(std::string_view key) const {
  const auto& v = value(key);
  return v.is_number() ? v.get<double>() : 0.0;
}

std::optional<bool> RowArgs::opt_boolean(std::string_view key) const {
  const auto& v = value(key);
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::vector<std::string> RowArgs::texts(std::string_view key) const {
  std::vector<std::string> out;
  // Null gives no rounds, and a bare string counts as a single element, so it comes back as a
  // one-item list.
  for (const auto& item : value(key))
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace tw::api
