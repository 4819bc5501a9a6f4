/*
 * Runs a query for the database tests and renders each row as strings, so expected results can be
 * written as plain tables.
 */
#include "db_fixture.hpp"

#include <fmt/format.h>

namespace tw::db::testing {

// A failed prepare or step fails the test and returns the rows gathered so far.
std::vector<std::vector<std::string>> DbTest::rows_on(Connection& conn, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  if (!stmt) return out;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error();
    if (!row || !*row) break;
    std::vector<std::string> cells;
    for (int c = 0; c < stmt->column_count(); ++c) {
      // Null is checked first, then text, integer and real; whatever remains is a blob.
      if (stmt->is_null(c)) cells.push_back("NULL");
      else if (auto t = stmt->opt_text(c)) cells.push_back(**t);
      else if (auto i = stmt->opt_i64(c)) cells.push_back(std::to_string(**i));
      else if (auto f = stmt->opt_f64(c)) cells.push_back(fmt::format("{}", **f));
      else cells.push_back("<blob>");
    }
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace tw::db::testing
