#pragma once
// The headless host with the recording window shell and the fake study service, signed in.
#include <gtest/gtest.h>

#include "core/globals.hpp"
#include "core/host.hpp"
#include "net/tokens.hpp"
#include "platform/browser.hpp"
#include "shell/headless_host.hpp"
#include "shell/recording_window_shell.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"
#include "web_import/import_session.hpp"

namespace tw::web_import {

class WebImportTest : public ::testing::Test {
 protected:
  // The page wait: long, so that an import that the page or the user ends cannot time out first on
  // a busy machine; tests of a time-out take the short one.
  static constexpr std::chrono::milliseconds kLongWait{60'000};
  static constexpr std::chrono::milliseconds kShortWait{400};

  void SetUp() override {
    test::use_private_credentials();
    set_api_base_url(svc.base_url());
    ASSERT_TRUE(net::store_access_token("tok"));
    set_host(&host);
    set_window_shell(&shell);
    platform::set_url_opener_for_test([this](const std::string& url) {
      std::lock_guard lock(opened_mutex);
      opened.push_back(url);
      return Status{};
    });
    set_page_wait_for_test(kLongWait);
  }
  void TearDown() override {
    set_page_wait_for_test(std::chrono::seconds(150));
    platform::set_url_opener_for_test(nullptr);
    set_window_shell(nullptr);
    set_host(nullptr);
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::vector<RecordedEvent> out;
    for (auto& e : host.events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::string call_error(std::string command, nlohmann::json args) {
    auto r = host.call(std::move(command), std::move(args));
    return r ? std::string("<ok>") : r.error();
  }
  nlohmann::json call_ok(std::string command, nlohmann::json args = nlohmann::json::object()) {
    auto r = host.call(std::move(command), std::move(args));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::get<nlohmann::json>(*r) : nlohmann::json("<failed>");
  }

  test::FakeService svc;
  HeadlessHost host;
  RecordingWindowShell shell;
  std::mutex opened_mutex;
  std::vector<std::string> opened;
};

}  // namespace tw::web_import
