/*
 * Sends JSON requests to the service's API and turns the answers into parsed JSON, raw bytes or an
 * error text. The api_request functions all go through send_refreshing, which joins base URL and
 * path, lets build_api_request check and send the request, and repeats it once after a 401 if the
 * session could be refreshed. For JSON, api_send then reads the whole body and takes a reply share
 * for it, which parsed_answer resizes once the value's real size is known. api_request_bytes reads
 * the body itself and leaves a successful one undecoded.
 */
#include "net/request.hpp"

#include <atomic>

#include "core/allocation_failure.hpp"
#include "core/globals.hpp"
#include "core/json_footprint.hpp"
#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/tokens.hpp"

namespace tw::net {
namespace {

// How many milliseconds request_timeout counts as one second. Atomic, since a test may set it
// while other threads send requests.
std::atomic<long> timeout_second_ms{1000};

constexpr const char* kNetworkText = "[network] No internet connection. Please check your connection and try again.";

// Base URL, bearer token and the one refresh-and-resend on 401; the response's body is still unread.
Result<HttpResponse> send_refreshing(std::string_view method, std::string_view path, const nlohmann::json* body,
                                     bool authenticated, std::optional<std::uint32_t> timeout_seconds) {
  auto base = api_base_url();
  if (!base) return fail(base.error());
  std::string url = *base + std::string(path);
  std::optional<std::string> token = authenticated ? access_token() : std::nullopt;
  auto response = build_api_request(method, url, body, token, timeout_seconds);
  if (!response) return fail(network_error_text(response.error()));
  // The token is read again for the second send because `token` still holds the one that was
  // refused. The second answer is returned whatever its status, so another 401 reaches the caller
  // instead of looping; without a refresh the first 401 does.
  if (authenticated && response->status() == 401 && refresh_session()) {
    auto again = build_api_request(method, url, body, access_token(), timeout_seconds);
    if (!again) return fail(network_error_text(again.error()));
    return std::move(*again);
  }
  return std::move(*response);
}

// The raw body. A 2xx body that breaks off is a failure, not an empty success; for other statuses
// an unreadable body reads as empty.
Result<std::string> read_answer_body(HttpResponse& response) {
  auto bytes = response.read_body();
  if (bytes) return std::move(*bytes);
  if (is_success(response.status())) return fail(network_error_text(bytes.error()));
  return std::string();
}

}  // namespace

void set_timeout_second_for_test(std::chrono::milliseconds second) {
  timeout_second_ms.store(static_cast<long>(second.count()));
}

Result<nlohmann::json> parse_body_json(std::string_view body) {
  // A blank body, as with a 204, is a success that yields JSON null rather than a parse error.
  if (trim_white_space(body).empty()) return nlohmann::json();
  return json::parse(body);
}

namespace {

// The body parsed; its share then counts the value and the wire text the page will be handed for it
// (about the body's size) instead of the most the parse might have made.
Result<nlohmann::json> parsed_answer(ApiAnswer& answer) {
  auto value = parse_body_json(answer.body);
  // With a footprint of 3000 and a body of 1000 the share becomes 4000. If the parse fails, it
  // keeps the size api_send took.
  if (value) answer.share.resize(json_footprint(*value) + answer.body.size());
  return value;
}

// The JSON of a 2xx answer, else the readable service error.
Result<nlohmann::json> checked_json(Result<ApiAnswer> answer) {
  if (!answer) return fail(answer.error());
  // The status is checked before parsing, so an error page that is not JSON is reported as a
  // service error, not as a parse failure.
  if (auto checked = check_api_response(answer->status, answer->body); !checked) return fail(checked.error());
  return parsed_answer(*answer);
}

}  // namespace

Result<std::string> api_base_url() {
  auto raw = api_base_url_raw();
  if (!raw) return fail("API base URL not initialised");
  return *raw;
}

std::string network_error_text(const TransportError& error) {
  // Connect, Timeout and Send share one text for the user. Other keeps its own description, which
  // is how the refusal of an insecure URL or an invalid header stays readable.
  switch (error.kind) {
    case TransportError::Kind::Connect:
    case TransportError::Kind::Timeout:
    case TransportError::Kind::Send:
      return kNetworkText;
    case TransportError::Kind::Other:
      break;
  }
  return error.description;
}

// `X-App-Version` is a fixed text the service expects, not the program's version (CMakeLists.txt).
std::vector<Header> api_headers(std::string_view content_type, const std::optional<std::string>& access_token) {
  std::vector<Header> headers{{"Content-Type", std::string(content_type)}, {"X-App-Channel", "release"}, {"X-App-Version", "0.1.0"}};
  if (access_token) headers.emplace_back("Authorization", "Bearer " + *access_token);
  return headers;
}

std::chrono::milliseconds request_timeout(std::uint32_t seconds) {
  // With the usual 1000, 30 seconds give 30000 ms; with the test value at 10 they give 300 ms.
  return seconds * std::chrono::milliseconds(timeout_second_ms.load());
}

Transport<HttpResponse> build_api_request(std::string_view method, std::string_view url, const nlohmann::json* body,
                                          const std::optional<std::string>& access_token,
                                          std::optional<std::uint32_t> timeout_seconds) {
  // Runs before the request is built, so the bearer token is never put into headers for a refused
  // URL.
  if (auto secure = check_secure_url(url); !secure)
    return std::unexpected(TransportError{TransportError::Kind::Other, secure.error()});
  HttpRequest request{std::string(method), std::string(url), api_headers("application/json", access_token),
                      std::nullopt, std::nullopt};
  // The `replace` handler writes U+FFFD for ill-formed UTF-8, where the default one would throw. A
  // null pointer sends no body, but a pointer to a JSON null sends the text "null".
  if (body) request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (timeout_seconds) request.timeout = request_timeout(*timeout_seconds);
  return (timeout_seconds ? http_client_timed() : http_client()).send(request);
}

Result<ApiAnswer> api_send(std::string_view method, std::string_view path, const nlohmann::json* body,
                           bool authenticated, std::optional<std::uint32_t> timeout_seconds) {
  auto response = send_refreshing(method, path, body, authenticated, timeout_seconds);
  if (!response) return fail(response.error());
  return answer_allocation_failure([&]() -> Result<ApiAnswer> {
    auto bytes = read_answer_body(*response);
    if (!bytes) return fail(bytes.error());
    // Taken before the text is decoded or parsed, so it has to cover the raw bytes plus the most
    // that parsing a body of that size might make.
    ReplyShare share = take_reply_share(bytes->size() + json::json_value_bound(bytes->size()));
    return ApiAnswer{response->status(), utf8_lossy(*bytes), std::move(share)};
  });
}

Result<nlohmann::json> api_request_json(std::string_view method, std::string_view path, const nlohmann::json* body,
                                        bool authenticated) {
  return checked_json(api_send(method, path, body, authenticated));
}

Result<nlohmann::json> api_request_json_timed(std::string_view method, std::string_view path,
                                              const nlohmann::json* body, std::uint32_t timeout_seconds) {
  return checked_json(api_send(method, path, body, true, timeout_seconds));
}

Result<nlohmann::json> api_request_value(std::string_view method, std::string_view path, const nlohmann::json* body,
                                         bool authenticated, std::optional<std::uint32_t> timeout_seconds) {
  auto answer = api_send(method, path, body, authenticated, timeout_seconds);
  if (!answer) return fail(answer.error());
  // Unlike checked_json, this takes the error text straight from api_error_text instead of going
  // through check_api_response.
  if (!is_success(answer->status)) return fail(api_error_text(answer->status, answer->body));
  return parsed_answer(*answer);
}

Result<std::vector<std::uint8_t>> api_request_bytes(std::string_view method, std::string_view path,
                                                    const nlohmann::json* body) {
  auto response = send_refreshing(method, path, body, true, std::nullopt);
  if (!response) return fail(response.error());
  return answer_allocation_failure([&]() -> Result<std::vector<std::uint8_t>> {
    auto bytes = read_answer_body(*response);
    if (!bytes) return fail(bytes.error());
    // Only an error body is decoded as text; in a binary answer, U+FFFD replacements would corrupt
    // the data. Calling error() relies on check_api_response failing for every status that
    // is_success rejects, so the two must agree.
    if (!is_success(response->status())) return fail(check_api_response(response->status(), utf8_lossy(*bytes)).error());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  });
}

}  // namespace tw::net
