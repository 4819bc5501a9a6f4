/*
 * Gives a test its own host, data directory and fake HTTP service, and puts them into the
 * process-wide settings that commands read. SetUp installs that state and TearDown removes it. A
 * test registers answers on `svc`, then runs commands through ok() or err(), which turn the result
 * into JSON or an error text to compare.
 */
#pragma once
// Account commands through the dispatcher on the headless host, against the fake study service, with
// a fresh data root (guest scope open) and private credential entries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/globals.hpp"
#include "db/guard.hpp"
#include "db/scope.hpp"
#include "json/json.hpp"
#include "net/tokens.hpp"
#include "shell/headless_host.hpp"
#include "support/command_calls.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"

namespace tw::account {

using test::Reply;

inline nlohmann::json user_json(std::string email = "Ada@Example.com") {
  return {{"id", "u-1"}, {"email", std::move(email)}, {"displayName", "Ada"}, {"createdAt", "2024-01-01T00:00:00Z"},
          {"extra", 1}};
}

inline nlohmann::json auth_json(std::string access = "acc-1", std::string refresh = "ref-1",
                                nlohmann::json user = user_json()) {
  return {{"accessToken", std::move(access)}, {"refreshToken", std::move(refresh)}, {"user", std::move(user)}};
}

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_private_credentials();
    db::reset_db_for_test();
    root = tw::test::make_temp_dir("tw-account");
    // The root is set before the guest database opens, so that it opens in this test's directory.
    set_data_root(root);
    ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
    set_api_base_url(svc.base_url());
    set_host(&host);
  }
  void TearDown() override {
    // The global host pointer goes first because `host` dies with the fixture; the directory goes
    // last, once the database state is reset.
    set_host(nullptr);
    db::reset_db_for_test();
    std::filesystem::remove_all(root);
  }

  nlohmann::json ok(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto r = host.call(command, std::move(args));
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
    // A gtest ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and the caller gets a placeholder.
    if (!r) return nlohmann::json("<error>");
    // Ordered records arrive as text; their order is checked where it matters.
    if (auto* text = std::get_if<JsonText>(&*r)) return nlohmann::json::parse(text->text);
    return std::get<nlohmann::json>(*r);
  }
  std::string err(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto r = host.call(command, std::move(args));
    // An unexpected success becomes `<ok>`, which fails the caller's comparison with an error
    // text.
    return r ? "<ok>" : r.error();
  }
  int events_named(std::string_view name) const {
    int n = 0;
    for (const auto& e : host.events()) n += e.name == name;
    return n;
  }
  std::filesystem::path scope_db(std::string_view email) const {
    return root / "users" / db::scope_id_for_email(email) / "tarnwell.db";
  }
  // Signs in as the default user through the command.
  void sign_in_as_default() {
    svc.on("POST", "/auth/sign-in", Reply::json(200, auth_json()));
    ok("sign_in", {{"identifier", "ada"}, {"password", "pw"}});
  }

  test::FakeService svc;
  HeadlessHost host;
  std::filesystem::path root;
};

}  // namespace tw::account
