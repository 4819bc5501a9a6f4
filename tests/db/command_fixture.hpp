#pragma once
// Runs local data commands through the dispatcher on the headless host, against a real scope database.

#include "db_fixture.hpp"
#include "json/json.hpp"
#include "shell/headless_host.hpp"

namespace tw::db::testing {

class CommandTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    set_host(&host);
  }
  void TearDown() override {
    set_host(nullptr);
    DbTest::TearDown();
  }

  // The reply as compact JSON text (key order visible), or "error: " and the error text.
  std::string call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    Reply r = host.call(command, std::move(args));
    if (!r) return "error: " + r.error();
    return std::get<nlohmann::json>(*r).dump();
  }

  HeadlessHost host;
};

}  // namespace tw::db::testing
