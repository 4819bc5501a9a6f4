// Password sign-up, sign-in, e-mail verification and password recovery. Texts go to the service
// exactly as given; rules on them are the service's.

#include "account/account_commands.hpp"
#include "account/auth_session.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"

namespace tw::account {
namespace {

// Reads the named text arguments in order into a request body; the first bad one ends the reading.
Result<nlohmann::json> text_body(const Args& args, std::initializer_list<std::string_view> keys) {
  nlohmann::json body = nlohmann::json::object();
  for (auto key : keys) {
    auto value = arg_string(args, key);
    if (!value) return fail(value.error());
    body[std::string(key)] = std::move(*value);
  }
  return body;
}

// A sign-in family command: its texts, then `device`, then the common sign-in end.
Result<JsonText> session_command(const Args& args, std::initializer_list<std::string_view> keys,
                                 std::string_view path) {
  auto body = text_body(args, keys);
  if (!body) return fail(body.error());
  auto device = arg_device(args);
  if (!device) return fail(device.error());
  if (*device) (*body)["device"] = std::move(**device);
  auto user = auth_session_request(path, *body);
  if (!user) return fail(user.error());
  return api_user_json(*user);
}

// Commands that answer the service's JSON unchanged.
Result<nlohmann::json> json_command(const Args& args, std::initializer_list<std::string_view> keys,
                                    std::string_view path) {
  auto body = text_body(args, keys);
  if (!body) return fail(body.error());
  return net::api_request_json("POST", path, &*body, false);
}

// Commands whose successful answer is dropped unread.
Result<nlohmann::json> null_command(const Args& args, std::string_view path) {
  auto body = text_body(args, {"email"});
  if (!body) return fail(body.error());
  auto answer = net::api_send("POST", path, &*body, false);
  if (!answer) return fail(answer.error());
  if (auto checked = net::check_api_response(answer->status, answer->body); !checked) return fail(checked.error());
  return nullptr;
}

Result<JsonText> sign_in(const Args& args) { return session_command(args, {"identifier", "password"}, "/auth/sign-in"); }
Result<JsonText> verify_email(const Args& args) { return session_command(args, {"email", "code"}, "/auth/verify-email"); }
Result<JsonText> reset_password(const Args& args) {
  return session_command(args, {"email", "resetToken", "newPassword"}, "/auth/password/reset");
}

Result<nlohmann::json> sign_up(const Args& args) {
  auto body = text_body(args, {"username", "email", "password"});
  if (!body) return fail(body.error());
  auth_attribution_fields(*body);
  return net::api_request_json("POST", "/auth/sign-up", &*body, false);
}

Result<nlohmann::json> check_username(const Args& args) { return json_command(args, {"username"}, "/auth/username-available"); }
Result<nlohmann::json> verify_reset_code(const Args& args) {
  return json_command(args, {"email", "code"}, "/auth/password/verify-code");
}
Result<nlohmann::json> resend_code(const Args& args) { return null_command(args, "/auth/resend-code"); }
Result<nlohmann::json> request_password_reset(const Args& args) { return null_command(args, "/auth/password/forgot"); }

constexpr CommandDef kPasswordCommands[] = {
    {.name = "sign_in", .mode = Mode::Async, .text = sign_in},
    {.name = "verify_email", .mode = Mode::Async, .text = verify_email},
    {.name = "reset_password", .mode = Mode::Async, .text = reset_password},
    {"sign_up", Mode::Async, sign_up},
    {"check_username", Mode::Async, check_username},
    {"verify_reset_code", Mode::Async, verify_reset_code},
    {"resend_code", Mode::Async, resend_code},
    {"request_password_reset", Mode::Async, request_password_reset},
};

}  // namespace

std::span<const CommandDef> password_commands() { return kPasswordCommands; }

}  // namespace tw::account
