#pragma once
// The circle commands through their table, against the fake study service, signed in, with a headless
// host that records what the circle chat emits.
#include <string>
#include <vector>

#include "api/circles/circles_commands.hpp"
#include "core/host.hpp"
#include "core/runtime.hpp"
#include "json/json.hpp"
#include "shell/headless_host.hpp"
#include "support/service_commands.hpp"

namespace tw::api::circles::testing {

using nlohmann::json;
using test::Reply;

class CirclesTest : public test::SignedInServiceTest {
 protected:
  void SetUp() override {
    SignedInServiceTest::SetUp();
    set_host(&host);
  }
  void TearDown() override {
    wait_blocking_idle(20000);
    set_host(nullptr);
    SignedInServiceTest::TearDown();
  }

  // The reply, after every job the call started (a stream's reader included) has ended.
  static std::string call(std::string_view name, const json& args = json::object()) {
    std::string answer = test::call_text(circles_commands(), name, args);
    wait_blocking_idle(20000);
    return answer;
  }

  struct Refusal {
    std::string command;
    json args;
    std::string error;
  };
  // Each call fails with its error text, and nothing is sent or emitted.
  void expect_refused_unsent(const std::vector<Refusal>& refusals) {
    for (const auto& r : refusals) EXPECT_EQ(call(r.command, r.args), "err " + r.error) << r.command << " " << r.args;
    EXPECT_TRUE(svc.requests().empty());
    EXPECT_TRUE(events().empty());
  }

  // Every event so far as "name payload".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : host.events()) out.push_back(e.name + " " + e.payload_text);
    return out;
  }

  HeadlessHost host;
};

}  // namespace tw::api::circles::testing
