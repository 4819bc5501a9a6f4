// Sign in with Apple: Apple posts its answer to a relay page outside the program, which sends the
// browser on to the loopback listener (whose port it finds in the state) with the result in the query.

#include "account/account_commands.hpp"
#include "account/auth_session.hpp"
#include "account/loopback.hpp"
#include "account/oauth.hpp"
#include "core/encoding.hpp"
#include "json/json.hpp"
#include "platform/browser.hpp"

namespace tw::account {
namespace {

struct AppleArgs {
  std::string service_id;
  std::string redirect_uri;
  std::optional<nlohmann::json> device;
};

Result<ApiUser> apple_flow(const AppleArgs& args) {
  auto listener = bind_loopback_listener();
  if (!listener) return fail(listener.error());
  auto token = random_url_token(16);
  if (!token) return fail(token.error());
  std::string state_sent = *token + "." + std::to_string(listener->port());

  auto endpoints = provider_endpoints();
  std::string url = endpoints.apple_authorize + "?response_type=code&response_mode=form_post&client_id=" +
                    percent_encode(args.service_id) + "&redirect_uri=" + percent_encode(args.redirect_uri) +
                    "&scope=" + percent_encode("name email") + "&state=" + percent_encode(state_sent);
  if (auto opened = platform::open_in_browser(url); !opened) return fail("open browser: " + opened.error());

  // The state comes back without the port; only a request carrying it ends the wait.
  auto redirect =
      wait_for_redirect(*listener, kAppleFlow, *token, std::chrono::steady_clock::now() + endpoints.apple_wait);
  if (!redirect) return fail(redirect.error());
  if (redirect->error) return fail("apple returned error: " + *redirect->error);
  listener->close();

  nlohmann::json body = {{"identityToken", *redirect->id_token}};
  if (redirect->name && !redirect->name->empty()) body["fullName"] = *redirect->name;
  return auth_session_request("/auth/apple", provider_sign_in_body(std::move(body), args.device));
}

Result<JsonText> apple_sign_in(const Args& args) {
  AppleArgs apple;
  auto service_id = arg_string(args, "serviceId");
  if (!service_id) return fail(service_id.error());
  apple.service_id = std::move(*service_id);
  auto redirect_uri = arg_string(args, "redirectUri");
  if (!redirect_uri) return fail(redirect_uri.error());
  apple.redirect_uri = std::move(*redirect_uri);
  auto device = arg_device(args);
  if (!device) return fail(device.error());
  apple.device = std::move(*device);
  return answer_after_browser(apple_flow(apple));
}

}  // namespace

std::span<const CommandDef> apple_commands() {
  static constexpr CommandDef kCommands[] = {{.name = "apple_sign_in", .mode = Mode::Async, .text = apple_sign_in}};
  return kCommands;
}

}  // namespace tw::account
