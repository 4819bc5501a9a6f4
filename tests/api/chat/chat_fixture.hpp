#pragma once
// Stream and conversation commands through the dispatcher on the headless host, against the fake study
// service and a real guest-scope database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.hpp"
#include "core/runtime.hpp"
#include "db/db_fixture.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "shell/headless_host.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"

namespace tw::chat::testing {

class ChatTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    open_guest();
    test::use_private_credentials();
    set_api_base_url(svc.base_url());
    set_host(&host);
  }
  void TearDown() override {
    wait_blocking_idle(20000);
    set_host(nullptr);
    net::set_http_timeouts_for_test(std::chrono::seconds(10), std::chrono::seconds(30));
    DbTest::TearDown();
  }

  // The reply as compact JSON (or "error: " and its text), after every job the call started has ended.
  std::string call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    Reply r = host.call(command, std::move(args));
    wait_blocking_idle(20000);
    if (!r) return "error: " + r.error();
    return std::get<nlohmann::json>(*r).dump();
  }

  // Every event so far as "name payload".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : host.events()) out.push_back(e.name + " " + e.payload_text);
    return out;
  }

  test::FakeService svc;
  HeadlessHost host;
};

}  // namespace tw::chat::testing
