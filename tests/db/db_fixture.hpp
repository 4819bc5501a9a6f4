#pragma once
// A fresh data root in a temporary folder for each test, with the process's database state reset.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/globals.hpp"
#include "db/guard.hpp"
#include "db/purge.hpp"
#include "db/scope.hpp"
#include "db/sqlite.hpp"
#include "support/command_calls.hpp"
#include "support/read_file.hpp"

namespace tw::db::testing {

inline std::filesystem::path make_temp_dir() { return tw::test::make_temp_dir("tw-db"); }

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

using test::read_file;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_db_for_test();
    set_purge_remover_for_test(nullptr);
    root = make_temp_dir();
    set_data_root(root);
  }
  void TearDown() override {
    reset_db_for_test();
    std::filesystem::remove_all(root);
  }

  std::filesystem::path scope_db(const std::string& scope) const { return root / "users" / scope / "tarnwell.db"; }

  // Opens the guest scope; most tests work there.
  void open_guest() { ASSERT_TRUE(open_scope_db(kGuestScope)); }

  // Runs statements on the open connection, failing the test on error.
  void exec(const std::string& sql) {
    auto g = db_guard();
    ASSERT_TRUE(g) << g.error();
    auto r = g->conn().exec(sql);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }

  // Rows of a query on the open connection, each column rendered as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto g = db_guard();
    EXPECT_TRUE(g) << g.error();
    if (!g) return {};
    return rows_on(g->conn(), sql);
  }

  static std::vector<std::vector<std::string>> rows_on(Connection& conn, const std::string& sql);

  std::filesystem::path root;
};

}  // namespace tw::db::testing
