// Google sign-in: authorization code with PKCE (S256) through the default browser and the loopback
// listener, the code exchanged for an ID token, and that token handed to the study service.

#include "account/account_commands.hpp"
#include "account/auth_session.hpp"
#include "account/loopback.hpp"
#include "account/oauth.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "platform/browser.hpp"

namespace tw::account {
namespace {

// What the command was given; an absent `client_secret` is left out of the token request
// altogether.
struct GoogleArgs {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::optional<nlohmann::json> device;
};

// Keeps two outcomes apart: a body that cannot be read is an error, while a missing or null
// `id_token` is a success holding an empty optional, which the caller words differently.
Result<std::optional<std::string>> read_id_token(std::string_view body) {
  static constexpr json::Field kFields[] = {{"id_token", true}};
  std::optional<std::string> id_token;
  auto read = json::read_text(body, [&](json::In& in) {
    in.record("struct TokenResponse", kFields, true, [&](std::size_t) {
      if (!in.take_null()) id_token = in.string();
    });
  });
  if (!read) return fail(read.error());
  return id_token;
}

// The answer's status is not looked at: an error answer simply has no `id_token`.
Result<std::string> google_token_exchange(const GoogleArgs& args, const std::string& code, const std::string& verifier,
                                          const std::string& redirect_uri) {
  // `redirect_uri` must be the very text sent in the authorization request, and `code_verifier` is
  // the secret behind the challenge sent there; the provider compares both before it gives out a
  // token.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"client_id", args.client_id}, {"code", code}, {"code_verifier", verifier},
      {"grant_type", "authorization_code"}, {"redirect_uri", redirect_uri}};
  if (args.client_secret) fields.emplace_back("client_secret", *args.client_secret);
  net::HttpRequest request{"POST", provider_endpoints().google_token,
                           {{"Content-Type", "application/x-www-form-urlencoded"}}, form_urlencoded(fields),
                           std::nullopt};
  auto response = net::http_client().send(request);
  if (!response) return fail("token request: " + response.error().description);
  auto body = response->read_body();
  if (!body) return fail("decode token response: " + body.error().description);
  auto id_token = read_id_token(*body);
  if (!id_token) return fail("decode token response: " + id_token.error());
  // The first `*` opens the Result, and the optional inside may still be empty.
  if (!*id_token) return fail("no id_token in token response");
  return std::move(**id_token);
}

// Runs the sign-in in an order its parts depend on: the listener is bound first because its port
// belongs to the redirect URI, the verifier and state are made before the URL that carries them,
// and the browser opens only once the listener can take its answer. Each early return also closes
// the listener, through its destructor.
Result<ApiUser> google_flow(const GoogleArgs& args) {
  auto listener = bind_loopback_listener();
  if (!listener) return fail(listener.error());
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port());
  // 64 random bytes become 86 base64url characters, within the 43 to 128 that PKCE allows a
  // verifier.
  auto verifier = random_url_token(64);
  if (!verifier) return fail(verifier.error());
  std::string challenge = pkce_challenge(*verifier);
  // 16 bytes give 22 characters; wait_for_redirect passes over requests whose state differs from
  // this one.
  auto state = random_url_token(16);
  if (!state) return fail(state.error());

  auto endpoints = provider_endpoints();
  // The challenge and state go in without percent-encoding, since base64url uses only letters,
  // digits, '-' and '_'.
  std::string url = endpoints.google_authorize + "?response_type=code&client_id=" + percent_encode(args.client_id) +
                    "&redirect_uri=" + percent_encode(redirect_uri) + "&scope=" + percent_encode("openid email profile") +
                    "&code_challenge=" + challenge + "&code_challenge_method=S256&state=" + *state +
                    "&prompt=select_account";
  if (auto opened = platform::open_in_browser(url); !opened) return fail("open browser: " + opened.error());

  // Only a request carrying this sign-in's state ends the wait, so its error is Google's own.
  auto redirect =
      wait_for_redirect(*listener, kGoogleFlow, *state, std::chrono::steady_clock::now() + endpoints.google_wait);
  if (!redirect) return fail(redirect.error());
  if (redirect->error) return fail("google returned error: " + *redirect->error);

  // `code` is set here: the Google flow ends its wait only on a code or an error, and an error has
  // already returned above.
  auto id_token = google_token_exchange(args, *redirect->code, *verifier, redirect_uri);
  if (!id_token) return fail(id_token.error());
  listener->close();  // no browser request is served from here on

  return auth_session_request("/auth/google", provider_sign_in_body({{"idToken", *id_token}}, args.device));
}

// Every argument is read before the flow starts, so a bad one fails without a browser opening.
Result<JsonText> google_sign_in(const Args& args) {
  GoogleArgs google;
  auto client_id = arg_string(args, "clientId");
  if (!client_id) return fail(client_id.error());
  google.client_id = std::move(*client_id);
  auto secret = arg_opt_string(args, "clientSecret");
  if (!secret) return fail(secret.error());
  google.client_secret = std::move(*secret);
  auto device = arg_device(args);
  if (!device) return fail(device.error());
  google.device = std::move(*device);
  return answer_after_browser(google_flow(google));
}

}  // namespace

std::span<const CommandDef> google_commands() {
  // Static, so the span returned below outlives the call.
  static constexpr CommandDef kCommands[] = {{.name = "google_sign_in", .mode = Mode::Async, .text = google_sign_in}};
  return kCommands;
}

}  // namespace tw::account
