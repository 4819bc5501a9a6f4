#pragma once
// The request layer to the study service: base URL, fixed headers, bearer token, one refresh and
// resend on 401, and the error texts of failed answers. Every function blocks until the answer has
// been read.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply_budget.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace tw::net {

// A copy of the base URL, or "API base URL not initialised".
Result<std::string> api_base_url();

// "[network] No internet connection. ..." for connect, time-out and send failures; the transport's
// own description otherwise.
std::string network_error_text(const TransportError& error);

// The fixed headers of a service request (Content-Type `content_type`, X-App-Channel, X-App-Version),
// then the bearer token when given.
std::vector<Header> api_headers(std::string_view content_type, const std::optional<std::string>& access_token);

// A request's own time-out of `seconds` whole seconds (scaled in tests, see below).
std::chrono::milliseconds request_timeout(std::uint32_t seconds);

// One request with the fixed headers (and the bearer token when given), through the timed client
// when `timeout_seconds` is given. Returns with the body unread. Refuses a URL that is not https, or
// http to a loopback address, before anything is sent.
Transport<HttpResponse> build_api_request(std::string_view method, std::string_view url, const nlohmann::json* body,
                                          const std::optional<std::string>& access_token,
                                          std::optional<std::uint32_t> timeout_seconds);

struct ApiAnswer {
  std::uint16_t status = 0;
  std::string body;  // decoded as UTF-8, ill-formed bytes replaced
  // Its part of the budget of replies on their way (core/reply_budget.hpp): the body and the most
  // that parsing it may make.
  ReplyShare share;
};

// Sends one request to the base URL followed by `path`; never turns a status into an error. An
// authenticated request answered 401 is refreshed once and sent again. Once the body has been read it
// waits for its share of the budget of replies.
Result<ApiAnswer> api_send(std::string_view method, std::string_view path, const nlohmann::json* body,
                           bool authenticated, std::optional<std::uint32_t> timeout_seconds = std::nullopt);

// The parsed JSON body of a 2xx answer (an empty body reads as null), else the readable service error.
Result<nlohmann::json> api_request_json(std::string_view method, std::string_view path, const nlohmann::json* body,
                                        bool authenticated);
// The same, always authenticated, with the caller's time-out.
Result<nlohmann::json> api_request_json_timed(std::string_view method, std::string_view path,
                                              const nlohmann::json* body, std::uint32_t timeout_seconds);
// The same as api_request_json, but service errors take the structured "api_error:" form. Without a
// time-out of its own the client's default applies.
Result<nlohmann::json> api_request_value(std::string_view method, std::string_view path, const nlohmann::json* body,
                                         bool authenticated,
                                         std::optional<std::uint32_t> timeout_seconds = std::nullopt);
// The raw body bytes of a 2xx answer; always authenticated.
Result<std::vector<std::uint8_t>> api_request_bytes(std::string_view method, std::string_view path,
                                                    const nlohmann::json* body);

// Test seam: how long one second of a request's own time-out lasts, so 600 s and 90 s time-outs can
// be tested in moments. Applies to requests sent afterwards.
void set_timeout_second_for_test(std::chrono::milliseconds second);

// Parses a body as JSON: white space only reads as null; errors carry " at line L column C".
Result<nlohmann::json> parse_body_json(std::string_view body);

}  // namespace tw::net
