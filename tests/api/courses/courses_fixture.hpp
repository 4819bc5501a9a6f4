#pragma once
// The course commands through their table, against the fake study service and a real scope database
// in a temporary data root (the guest scope, opened for each test).
#include <string>
#include <vector>

#include "api/courses/courses_commands.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"
#include "support/service_commands.hpp"

namespace tw::api::courses::testing {

using nlohmann::json;
using test::make_temp_dir;
using test::Reply;
using Rows = std::vector<std::vector<std::string>>;

inline constexpr const char* kNetwork = test::kNetworkText;

inline const CommandDef& command_def(std::string_view name) { return test::find_command(courses_commands(), name); }

class CoursesTest : public test::SignedInServiceTest {
 protected:
  static std::string call(std::string_view name, const json& args = json::object()) {
    return test::call_text(command_def(name), args);
  }

  // Runs statements on the open database, failing the test on error.
  void exec(const std::string& sql) {
    auto g = db::db_guard();
    ASSERT_TRUE(g) << g.error();
    auto r = g->conn().exec(sql);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }

  // Rows of a query, each column as text ("NULL" for null).
  Rows rows(const std::string& sql) {
    auto g = db::db_guard();
    EXPECT_TRUE(g) << g.error();
    Rows out;
    if (!g) return out;
    auto stmt = g->conn().prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    if (!stmt) return out;
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
      std::vector<std::string> cells;
      for (int c = 0; c < stmt->column_count(); ++c) {
        if (stmt->is_null(c)) cells.push_back("NULL");
        else if (auto t = stmt->text(c)) cells.push_back(*t);
        else if (auto i = stmt->i64(c)) cells.push_back(std::to_string(*i));
        else cells.push_back(json(*stmt->f64(c)).dump());
      }
      out.push_back(std::move(cells));
    }
    return out;
  }

  static std::string stored_terms() {
    auto v = db::kv_get("terms.list");
    if (!v) return "<" + v.error() + ">";
    return *v ? **v : "<none>";
  }
};

}  // namespace tw::api::courses::testing
