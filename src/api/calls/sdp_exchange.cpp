// call_sdp_exchange: the page's SDP offer goes to the realtime voice service with the stored client
// secret, and its SDP answer comes back.

#include "api/calls/call_secret.hpp"
#include "api/calls/calls_tables.hpp"
#include "api/calls/realtime_base.hpp"
#include "api/kit/row.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"

namespace tw::api::calls {
namespace {

constexpr std::string_view kRealtimeCallsPath = "/v1/realtime/calls";

// Straight to the realtime service: none of the study service's headers, no refresh, no retry.
Result<std::string> post_sdp_offer(const std::string& secret, const std::string& offer) {
  std::string authorization = "Bearer " + secret;
  // Refused here rather than by the transfer, so nothing of a broken secret goes out.
  if (!net::is_field_value(authorization)) return fail("failed to parse header value");
  std::string url = realtime_base_url() + std::string(kRealtimeCallsPath);
  if (auto secure = net::check_secure_url(url); !secure) return fail(std::move(secure.error()));
  net::HttpRequest request{"POST", url, {{"Authorization", authorization}, {"Content-Type", "application/sdp"}}, offer};
  auto response = net::http_client().send(request);
  if (!response) return fail(std::move(response.error().description));
  auto body = response->read_body();
  std::uint16_t status = response->status();
  if (status < 200 || status > 299) return fail("openai sdp exchange failed (" + std::to_string(status) + ")");
  return body ? utf8_lossy(*body) : std::string();
}

Result<nlohmann::json> call_sdp_exchange(const Args& call) {
  static constexpr Row kArgs{.name = "call_sdp_exchange", .args = {text("offerSdp")}};
  auto values = read_row_args(kArgs, call);
  if (!values) return fail(std::move(values.error()));
  // A copy: the secret's lock is never held during the request.
  auto secret = call_secret();
  if (!secret) return fail("no active call session");
  auto answer = post_sdp_offer(*secret, (*values)["offerSdp"].get<std::string>());
  if (!answer) return fail(std::move(answer.error()));
  return *answer;
}

constexpr CommandDef kSdpExchangeCommands[] = {{"call_sdp_exchange", Mode::Async, &call_sdp_exchange}};

}  // namespace

std::span<const CommandDef> sdp_exchange_commands() { return kSdpExchangeCommands; }

}  // namespace tw::api::calls
