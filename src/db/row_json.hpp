#pragma once
// Turning result rows into the JSON replies of the local data commands: TEXT gives a string, INTEGER an
// integer, NULL gives null with the key kept; any other stored type fails the whole reply. Objects keep
// their members in ascending byte order of their keys.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "json/json.hpp"

namespace tw::db {

enum class Cell { Text, OptText, Int, OptInt };

struct ColumnKey {
  std::string_view key;
  Cell cell;
};

// One JSON value from column `column` read as `cell`.
Result<nlohmann::json> cell_json(const Statement& stmt, int column, Cell cell);

// Every remaining row of `stmt` as an object, column i under columns[i].key.
Result<nlohmann::json> rows_as_objects(Statement& stmt, std::span<const ColumnKey> columns);

// Runs `sql` with `args` under the guard and answers every row as an object.
template <class... A>
Result<nlohmann::json> guarded_objects(std::string_view sql, std::span<const ColumnKey> columns, const A&... args);

// A figure out of 100 as the program rounds it: capped at 100, halves away from zero, NaN as 0.
std::int64_t round_percent(double value);

// The parsed JSON of a stored text: none, empty, malformed or trailing text gives `fallback`.
nlohmann::json json_or(const std::optional<std::string>& text, nlohmann::json fallback);

}  // namespace tw::db

#include "db/guard.hpp"

namespace tw::db {

template <class... A>
Result<nlohmann::json> guarded_objects(std::string_view sql, std::span<const ColumnKey> columns, const A&... args) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt = guard->conn().query(sql, args...);
  if (!stmt) return fail(std::move(stmt.error()));
  return rows_as_objects(*stmt, columns);
}

}  // namespace tw::db
