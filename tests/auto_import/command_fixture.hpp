#pragma once
// The auto-import commands called from their table as the dispatcher calls them, with the guest
// database, the fake service, the headless host installed and a home folder of the test's own (the
// known folders live there).
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auto_import/auto_import_commands.hpp"
#include "auto_import/import_events.hpp"
#include "auto_import/import_runner.hpp"
#include "auto_import/last_scan.hpp"
#include "auto_import/watch_control.hpp"
#include "auto_import/watch_settings.hpp"
#include "platform/known_folders.hpp"
#include "service_fixture.hpp"
#include "support/command_calls.hpp"
#include "test_files.hpp"

namespace tw::auto_import::fixtures {

class CommandFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* v = std::getenv(name)) saved_env.emplace_back(name, v);
    setenv("HOME", (home.path()).c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // As the start-up does, so the sync commands find the known folders read.
    (void)platform::known_folder(platform::KnownFolder::Downloads);
    set_host(&host);
    svc.on("POST", "/documents/auto-import/events", tw::test::Reply::empty(204));
  }
  void TearDown() override {
    using namespace std::chrono_literals;
    stop_watcher();
    EXPECT_TRUE(wait_for_watchers_to_end(10s));
    EXPECT_TRUE(wait_for_imports_to_end(10s));
    EXPECT_TRUE(wait_for_import_events(10s));
    forget_last_scan();
    set_host(nullptr);
    for (const auto& [name, value] : saved_env) setenv(name.c_str(), value.c_str(), 1);
    ServiceFixture::TearDown();
  }

  // The stored watch settings with no time mark: a watcher just started may already have finished a
  // first look and stored its time.
  static Settings settings_but_time() {
    auto stored = watch_settings_load();
    stored.lastMs = 0;
    return stored;
  }

  // "ok " and the reply as the page gets it, or "err " and the error text.
  static std::string call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    return tw::test::call_text(auto_import_commands(), name, args);
  }

  // The bodies of the events posted to the service so far, once every event thread has ended.
  std::vector<nlohmann::json> posted_events() {
    EXPECT_TRUE(wait_for_import_events(std::chrono::seconds(10)));
    std::vector<nlohmann::json> out;
    for (const auto& request : svc.requests_to("POST", "/documents/auto-import/events")) out.push_back(request.json());
    return out;
  }

  test_files::TempFolder home;
  std::vector<std::pair<std::string, std::string>> saved_env;
};

}  // namespace tw::auto_import::fixtures
