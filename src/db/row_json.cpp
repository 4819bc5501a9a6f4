/*
 * Converts SQLite cells to JSON values and stored JSON text back into parsed form. rows_as_objects
 * calls cell_json for each listed column by index, so the order of the SELECT must match the
 * column list. The first cell that fails ends the walk, and its error replaces the rows built so
 * far.
 */
#include "db/row_json.hpp"

#include <cmath>
#include <limits>

#include "core/json_read.hpp"

namespace tw::db {

Result<nlohmann::json> cell_json(const Statement& stmt, int column, Cell cell) {
  switch (cell) {
    case Cell::Text: {
      auto v = stmt.text(column);
      if (!v) return fail(std::move(v.error()));
      return nlohmann::json(std::move(*v));
    }
    case Cell::OptText: {
      // Two layers: the outer result tells whether the read worked, the inner optional whether the
      // cell was NULL.
      auto v = stmt.opt_text(column);
      if (!v) return fail(std::move(v.error()));
      return *v ? nlohmann::json(std::move(**v)) : nlohmann::json(nullptr);
    }
    case Cell::Int: {
      auto v = stmt.i64(column);
      if (!v) return fail(std::move(v.error()));
      return nlohmann::json(*v);
    }
    case Cell::OptInt: {
      auto v = stmt.opt_i64(column);
      if (!v) return fail(std::move(v.error()));
      return *v ? nlohmann::json(**v) : nlohmann::json(nullptr);
    }
  }
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> rows_as_objects(Statement& stmt, std::span<const ColumnKey> columns) {
  nlohmann::json out = nlohmann::json::array();
  auto r = stmt.for_each_row([&]() -> Status {
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto v = cell_json(stmt, static_cast<int>(i), columns[i].cell);
      if (!v) return fail(std::move(v.error()));
      object[std::string(columns[i].key)] = std::move(*v);
    }
    out.push_back(std::move(object));
    return {};
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

std::int64_t round_percent(double value) {
  // std::min returns its first argument when the comparison is false, so NaN passes through to the
  // check below.
  double capped = std::min(value, 100.0);
  if (std::isnan(capped)) return 0;
  double rounded = std::round(capped);
  // Casting a double outside the int64 range is undefined, so very low values are clamped; the cap
  // at 100 already covers the upper end.
  if (rounded <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

nlohmann::json json_or(const std::optional<std::string>& text, nlohmann::json fallback) {
  if (!text) return fallback;
  auto parsed = json::parse(*text);
  return parsed ? std::move(*parsed) : fallback;
}

}  // namespace tw::db
