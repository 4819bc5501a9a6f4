#pragma once
// Service commands run straight from their table against the fake study service, signed in with the
// token "tok-1", with a headless host (for save dialogs) and a machine id of the test's own
// ("exam-machine"), and no database open. Header only: tests that use it link tw_shell and tw_platform.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

#include "core/command.hpp"
#include "core/globals.hpp"
#include "core/host.hpp"
#include "db/guard.hpp"
#include "db/scope.hpp"
#include "json/json.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"
#include "platform/machine_id.hpp"
#include "shell/headless_host.hpp"
#include "support/closed_port.hpp"
#include "support/command_calls.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"

namespace tw::test {

// A call of a case table and the route it reaches.
struct RoutedCall {
  std::string command;
  nlohmann::json args;
  std::string method, path;
};

// A call and whether its own time-out runs out before a slow answer.
struct TimedCall {
  RoutedCall call;
  bool times_out;
};

class ServiceCommandTest : public ::testing::Test {
 protected:
  explicit ServiceCommandTest(std::span<const CommandDef> table) : table(table) {}

  void SetUp() override {
    use_private_credentials();
    db::reset_db_for_test();
    root = tw::test::make_temp_dir("tw-commands");
    set_data_root(root / "data");
    std::ofstream(root / "machine-id") << "exam-machine\n";
    platform::set_machine_id_paths_for_test({root / "machine-id"});
    set_api_base_url(svc.base_url());
    ASSERT_TRUE(net::store_access_token("tok-1"));
    set_host(&host);
  }
  void TearDown() override {
    set_host(nullptr);
    db::reset_db_for_test();
    platform::set_machine_id_paths_for_test({});
    net::set_timeout_second_for_test(std::chrono::seconds(1));
    std::filesystem::remove_all(root);
  }

  // "ok " and the reply as the page gets it (an ordered record verbatim), or "err " and the error text.
  std::string call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    return call_text(table, name, args);
  }

  // Calls `command` with the service answering `reply` and checks its outcome and the one request it
  // sent: method, target (path and query), body bytes ("" for none) and the bearer token.
  void expect_exchange(const std::string& command, const nlohmann::json& args, const std::string& method,
                       const std::string& target, const std::string& body, Reply reply, const std::string& outcome) {
    svc.clear_requests();
    svc.on(method, route_of(target), std::move(reply));
    EXPECT_EQ(call(command, args), outcome);
    auto sent = svc.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, method);
    EXPECT_EQ(sent[0].target, target);
    EXPECT_EQ(sent[0].body, body);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  }

  static std::string route_of(const std::string& target) { return target.substr(0, target.find('?')); }

  std::set<std::string> command_names() const {
    std::set<std::string> out;
    for (const auto& d : table) out.insert(std::string(d.name));
    return out;
  }

  // The call's outcome when the service answers [1] only after `delay`.
  std::string call_slow_service(const RoutedCall& c, std::chrono::milliseconds delay) {
    svc.on(c.method, c.path, Reply::json(200, {1}).after(delay));
    return call(c.command, c.args);
  }

  std::span<const CommandDef> table;
  FakeService svc;
  HeadlessHost host;
  std::filesystem::path root;
};

// The same with the guest scope's database open (a real SQLite file in the temporary data root).
class ServiceCommandWithDatabaseTest : public ServiceCommandTest {
 protected:
  explicit ServiceCommandWithDatabaseTest(std::span<const CommandDef> table) : ServiceCommandTest(table) {}
  void SetUp() override {
    ServiceCommandTest::SetUp();
    ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  }
  // The service goes away: requests answer kNetworkText.
  static void go_offline() { set_api_base_url("http://127.0.0.1:" + std::to_string(closed_port())); }
  // Runs statements on the open database.
  static void execute(const std::string& sql) {
    auto guard = db::db_guard();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->conn().exec(sql));
  }
};

}  // namespace tw::test
