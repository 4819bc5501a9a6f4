// The session on this machine: who it belongs to, whether one is held, and the ways to end it.

#include "account/account_commands.hpp"
#include "account/api_user.hpp"
#include "account/auth_session.hpp"
#include "db/purge.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"

namespace tw::account {
namespace {

// Forgets the session locally: tokens first, then every user's local data.
nlohmann::json sign_out_locally() {
  net::clear_tokens();
  (void)db::purge_user_scope();
  return nullptr;
}

Result<JsonText> me(const Args&) {
  auto answer = net::api_send("GET", "/auth/me", nullptr, true);
  if (!answer) return fail(answer.error());
  if (auto checked = net::check_api_response(answer->status, answer->body); !checked) return fail(checked.error());
  auto user = parse_api_user(answer->body);
  if (!user) return fail(user.error());
  switch_scope_or_log(user->email);
  return api_user_json(*user);
}

Result<nlohmann::json> has_session(const Args&) { return net::refresh_token().has_value(); }

Result<nlohmann::json> clear_session(const Args&) {
  net::clear_tokens();
  return nullptr;
}

// Signs out locally even when the service cannot be reached.
Result<nlohmann::json> sign_out(const Args&) {
  (void)net::api_send("POST", "/auth/sign-out", nullptr, true);
  return sign_out_locally();
}

Result<nlohmann::json> sign_out_all(const Args&) {
  auto answer = net::api_send("POST", "/auth/sign-out-all", nullptr, true);
  if (!answer) return fail(answer.error());
  if (auto checked = net::check_api_response(answer->status, answer->body); !checked) return fail(checked.error());
  return sign_out_locally();
}

// A deletion the web page already confirmed may find the session gone (401/403); an account the
// service no longer knows (404) is deleted too.
bool deletion_done(std::uint16_t status, bool confirmed_on_web) {
  if (status >= 200 && status <= 299) return true;
  if (status == 404) return true;
  return (status == 401 || status == 403) && confirmed_on_web;
}

Result<nlohmann::json> delete_account(const Args& args) {
  auto confirmed = arg_opt_bool(args, "confirmedOnWeb");
  if (!confirmed) return fail(confirmed.error());
  auto answer = net::api_send("DELETE", "/auth/account", nullptr, true);
  if (!answer) return fail(answer.error());
  if (!deletion_done(answer->status, confirmed->value_or(false)))
    return fail(net::check_api_response(answer->status, answer->body).error());
  return sign_out_locally();
}

constexpr CommandDef kSessionCommands[] = {
    {.name = "me", .mode = Mode::Async, .text = me},
    {"has_session", Mode::Async, has_session},
    {"clear_session", Mode::Async, clear_session},
    {"sign_out", Mode::Async, sign_out},
    {"sign_out_all", Mode::Async, sign_out_all},
    {"delete_account", Mode::Async, delete_account},
};

}  // namespace

std::span<const CommandDef> session_commands() { return kSessionCommands; }

}  // namespace tw::account
