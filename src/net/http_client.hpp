#pragma once
// The process's two HTTP clients over libcurl. A request returns once the status and headers have
// arrived; the body is then pulled piece by piece (`read_chunk`) or whole (`read_body`), so event
// streams and downloads read as the bytes come. Only http and https are spoken; a redirect is
// followed only to https, or to http on this machine.
//
// Time-outs: the client's time-out (30 s, or the request's own) bounds the wait from the start of the
// request until the headers have arrived, and then, counted afresh, the reading of the whole body.
// Idle connections are kept for reuse for 90 s.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/unicode.hpp"

namespace tw::net {

struct TransportError {
  enum class Kind {
    Connect,  // could not connect (refused, unresolvable host, TLS handshake)
    Timeout,  // a time-out of the client or the request
    Send,     // failed while the request was being sent, before the answer's headers
    Other,    // anything else: an invalid URL, a body that broke off, ...
  };
  Kind kind;
  std::string description;
};

template <class T>
using Transport = std::expected<T, TransportError>;

// The most a whole body read into memory may hold, unless the caller names its own cap.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

using Header = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method;  // GET, POST, PUT, PATCH, DELETE, ...
  std::string url;
  std::vector<Header> headers;  // sent in this order
  std::optional<std::string> body;
  // Replaces the client's time-out in both of its uses.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Transfer;

class HttpResponse {
 public:
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  std::uint16_t status() const;
  // The final answer's headers in arrival order (names as sent).
  const std::vector<Header>& headers() const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body as it arrives; the empty text once the body has ended.
  Transport<std::string> read_chunk();
  // The rest of the body, raw bytes; a body longer than `max_bytes` fails (Kind::Other) unread.
  Transport<std::string> read_body(std::size_t max_bytes = kMaxAnswerBytes);

 private:
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds default_timeout);
  ~HttpClient();
  // Sends the request and waits for the answer's status and headers.
  Transport<HttpResponse> send(const HttpRequest& request);

  struct Pool;

 private:
  std::chrono::milliseconds default_timeout_;
  std::unique_ptr<Pool> pool_;
};

// Requests without a time-out of their own, and requests with one. Created on first use.
HttpClient& http_client();
HttpClient& http_client_timed();

// Tokens and passwords never travel in the clear: only https, or http to this machine. The URL is read
// the way the transfer reads it (a missing scheme counts as http); one that cannot be read is refused.
Status check_secure_url(std::string_view url);

// Text decoding of a body: every ill-formed UTF-8 sequence becomes U+FFFD.
using tw::utf8_lossy;

// Test seam: scales the connect time-out and the default time-out so time-out tests take seconds.
// Applies to transfers started afterwards.
void set_http_timeouts_for_test(std::chrono::milliseconds connect, std::chrono::milliseconds request);

}  // namespace tw::net
