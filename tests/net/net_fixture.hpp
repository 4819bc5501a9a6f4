#pragma once
// A fake study service as base URL, private credential entries and a recording host.
#include <gtest/gtest.h>

#include "core/globals.hpp"
#include "net/http_client.hpp"
#include "shell/headless_host.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"

namespace tw::net {

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_private_credentials();
    set_api_base_url(svc.base_url());
    set_host(&host);
  }
  void TearDown() override {
    set_host(nullptr);
    set_http_timeouts_for_test(std::chrono::seconds(10), std::chrono::seconds(30));
  }
  int events_named(std::string_view name) const {
    int n = 0;
    for (const auto& e : host.events()) n += e.name == name;
    return n;
  }

  test::FakeService svc;
  HeadlessHost host;
};

}  // namespace tw::net
