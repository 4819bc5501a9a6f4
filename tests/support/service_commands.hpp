#pragma once
// Shared shapes of the service command tests: a signed-in user with a real scope database (the guest
// scope in a temporary data root) against the fake study service, a command table walked case by case,
// and the real twcall program's command list. Header only: the tests that use it link gtest and the
// database themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "core/globals.hpp"
#include "db/guard.hpp"
#include "db/scope.hpp"
#include "json/json.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"
#include "support/closed_port.hpp"
#include "support/command_calls.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"
#include "support/read_file.hpp"

namespace tw::test {

// The names `twcall --list` prints.
inline std::set<std::string> twcall_listed(std::string_view twcall) {
  auto dir = make_temp_dir("tw-list");
  std::string command = std::string(twcall) + " --list > '" + (dir / "out").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::set<std::string> listed;
  std::istringstream lines(read_file(dir / "out"));
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  std::filesystem::remove_all(dir);
  return listed;
}

// Signed in as the holder of "tok-1", the guest scope open in a fresh data root.
class SignedInServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_credentials();
    db::reset_db_for_test();
    root = make_temp_dir("tw-service");
    set_data_root(root);
    ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
    set_api_base_url(svc.base_url());
    ASSERT_TRUE(net::store_access_token("tok-1"));
  }
  void TearDown() override {
    db::reset_db_for_test();
    std::filesystem::remove_all(root);
  }

  // The service goes away: requests fail with the network text.
  static void go_offline() { set_api_base_url("http://127.0.0.1:" + std::to_string(closed_port())); }

  FakeService svc;
  std::filesystem::path root;
};

// One command call and the one request it must send (method "": nothing is sent).
struct SentCase {
  std::string command;
  nlohmann::json args;
  std::string method, target, body;
  Reply reply;
  std::string outcome;
};

inline std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// Runs every case against `svc` and checks the request and the answer; every command of `table` must
// have a case. `expected_auth` gives the Authorization header a command's request carries.
inline void expect_sent_cases(FakeService& svc, std::span<const CommandDef> table, const std::vector<SentCase>& cases,
                              const std::function<std::optional<std::string>(std::string_view)>& expected_auth) {
  std::set<std::string_view> covered;
  for (const auto& c : cases) {
    const CommandDef& d = find_command(table, c.command);
    covered.insert(d.name);
    svc.clear_requests();
    if (!c.method.empty()) svc.on(c.method, path_of(c.target), c.reply);
    EXPECT_EQ(call_text(d, c.args), c.outcome) << c.command << " " << c.args;
    // A stream command answers before its request goes out.
    if (!c.method.empty()) svc.wait_for_requests(1);
    auto sent = svc.requests();
    if (c.method.empty()) {
      EXPECT_TRUE(sent.empty()) << c.command;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.command << " " << c.args;
    EXPECT_EQ(sent[0].method, c.method) << c.command;
    EXPECT_EQ(sent[0].target, c.target) << c.command;
    EXPECT_EQ(sent[0].body, c.body) << c.command << " " << c.args;
    EXPECT_EQ(sent[0].header("Authorization"), expected_auth(c.command)) << c.command;
  }
  EXPECT_EQ(covered.size(), table.size());
}

// A call whose route answers 200 with a body that is not JSON, and its outcome: the parser's error
// where the command reads the reply, its usual answer where it drops it.
struct UnreadableBodyCase {
  std::string command;
  nlohmann::json args;
  std::string method, path, outcome;
};

inline void expect_unreadable_body_outcomes(FakeService& svc, std::span<const CommandDef> table,
                                            const std::vector<UnreadableBodyCase>& cases) {
  for (const auto& c : cases) {
    svc.on(c.method, c.path, Reply::text(200, "oops"));
    EXPECT_EQ(call_text(table, c.command, c.args), c.outcome) << c.command;
  }
}

// A call refused for its arguments, and the refusal's text.
struct RefusedCase {
  std::string command;
  nlohmann::json args;
  std::string error;
};

// Every case answers "err " and its text, and none sends a request.
inline void expect_refused_before_sending(const FakeService& svc, std::span<const CommandDef> table,
                                          const std::vector<RefusedCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(call_text(table, c.command, c.args), "err " + c.error) << c.command << " " << c.args;
  EXPECT_TRUE(svc.requests().empty());
}

}  // namespace tw::test
