#pragma once
// The profile commands through their table, against the fake study service and a real scope database
// in a temporary data root (the guest scope, opened for each test), with a temporary HOME whose
// Downloads folder exists and a recorder in place of the file manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/profile/profile_commands.hpp"
#include "core/globals.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "db/scope.hpp"
#include "json/json.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"
#include "platform/reveal_file.hpp"
#include "support/closed_port.hpp"
#include "support/command_calls.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"
#include "support/read_file.hpp"

namespace tw::api::profile::testing {

using nlohmann::json;
using test::Reply;

inline constexpr const char* kNetwork = test::kNetworkText;

inline const CommandDef& command_def(std::string_view name) { return test::find_command(profile_commands(), name); }

inline std::filesystem::path make_temp_dir() { return test::make_temp_dir("tw-profile"); }

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_private_credentials();
    db::reset_db_for_test();
    root = make_temp_dir();
    set_data_root(root / "data");
    ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
    set_api_base_url(svc.base_url());
    ASSERT_TRUE(net::store_access_token("tok-1"));
    home = root / "home";
    downloads = home / "Downloads";
    std::filesystem::create_directories(downloads);
    if (const char* old = getenv("HOME")) old_home = old;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    platform::set_file_revealer_for_test([this](const std::filesystem::path& file) -> Status {
      revealed.push_back(file);
      if (reveal_fails) return fail("no file manager");
      return {};
    });
  }
  void TearDown() override {
    platform::set_file_revealer_for_test(nullptr);
    if (old_home) setenv("HOME", old_home->c_str(), 1);
    else unsetenv("HOME");
    db::reset_db_for_test();
    std::filesystem::remove_all(root);
  }

  // "ok " and the reply as compact JSON, or "err " and the error text.
  std::string call(std::string_view name, const json& args = json::object()) {
    return test::call_text(command_def(name), args);
  }

  // The service goes away: requests fail with the network text.
  static void go_offline() { test::point_api_at_closed_port(); }

  // The kv row's text, "<none>" without one, "<error text>" when the read fails.
  static std::string stored(std::string_view key) {
    auto v = db::kv_get(key);
    if (!v) return "<" + v.error() + ">";
    return *v ? **v : "<none>";
  }
  static void store(std::string_view key, std::string_view value) { ASSERT_TRUE(db::kv_set(key, value)); }

  test::FakeService svc;
  std::filesystem::path root, home, downloads;
  std::optional<std::string> old_home;
  std::vector<std::filesystem::path> revealed;
  bool reveal_fails = false;
};

}  // namespace tw::api::profile::testing
