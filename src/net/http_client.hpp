#pragma once
// The process's two HTTP clients over libcurl. A request returns once the status and headers have
// arrived; the body is then pulled piece by piece (`read_chunk`) or whole (`read_body`), so event
// streams and downloads read as the bytes come. Only http and https are spoken; a redirect is
// followed only to https, or to http on this machine.
//
// Time-outs: the client's time-out (30 s, or the request's own) bounds the wait from the start of the
// request until the headers have arrived, and then, counted afresh, the reading of the whole body (or,
// for a request read per read, each wait for more of the body); a request may instead have its
// time-out bound the whole transfer (storage downloads).
// Idle connections are kept for reuse for 90 s.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/limits.hpp"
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

using Header = std::pair<std::string, std::string>;

// A request body pulled piece by piece as the transfer sends it: each call copies the next bytes into
// `into` and answers how many (0 at the end), or the text the send then fails with.
using BodyReader = std::function<Result<std::size_t>(std::span<char> into)>;

// A body of a length declared beforehand: it goes out with Content-Length, never chunked.
struct StreamedBody {
  BodyReader read{};
  std::uint64_t length = 0;
  // Starts the body over, for a request the transfer must send again (a kept connection that turned
  // out closed); answers false when it cannot, which fails the send.
  std::function<bool()> rewind{};
};

struct HttpRequest {
  std::string method;  // GET, POST, PUT, PATCH, DELETE, ...
  std::string url;
  std::vector<Header> headers{};  // sent in this order
  std::optional<std::string> body{};
  // Replaces the client's time-out in both of its uses.
  std::optional<std::chrono::milliseconds> timeout{};
  // Event streams run as long as the service keeps sending: the time-out then bounds each body read
  // (the wait for new bytes) instead of the whole body.
  bool timeout_per_read = false;
  // One period from the start of the request to the body's last byte, not one for each stage.
  bool timeout_bounds_whole_transfer = false;
  // In place of `body`: the body is pulled from a reader (uploads of large files).
  std::optional<StreamedBody> streamed_body{};
};

struct Transfer;

// The most room for body bytes read piece by piece that a transfer keeps between pieces: a few passes
// of 16 KiB.
inline constexpr std::size_t kMaxKeptPieceBytes = std::size_t{64} << 10;

// Takes one piece of an answer's body; a failure stops the transfer.
using BodySink = std::function<Status(std::string_view piece)>;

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
  // The body's length as the answer announced it, when it did.
  std::optional<std::uint64_t> announced_length() const;

  // The next piece of the body as it arrives; the empty text once the body has ended. Between pieces
  // the transfer keeps room for the next ones, at most kMaxKeptPieceBytes once a piece is handed out.
  Transport<std::string> read_chunk();
  // The room it keeps for pieces of the body not yet handed out.
  std::size_t held_bytes() const;
  // Hands the rest of the body to `sink` piece by piece, straight from the transfer's own buffer (a
  // piece lasts for its call only), until the body ends. A sink's failure ends the transfer with the
  // sink's text (Kind::Other). For large bodies: no piece is copied or kept.
  Transport<void> read_each(const BodySink& sink);
  // The rest of the body, raw bytes; a body longer than `max_bytes` fails (Kind::Other) unread.
  Transport<std::string> read_body(std::size_t max_bytes = kMaxBodyInMemoryBytes);

 private:
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds default_timeout);
  ~HttpClient();
  // Sends the request and waits for the answer's status and headers. A header name that is not a
  // token, or a value with a control byte other than tab, fails the send before anything goes out
  // (the transfer would write it unchecked, so a line break could forge headers).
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

// Whether `text` is an RFC 9110 token (a method or header name): not empty, token characters only.
bool is_token(std::string_view text);
// Whether `value` can travel as a header value: no control byte other than tab, no DEL.
bool is_field_value(std::string_view value);

// Text decoding of a body: every ill-formed UTF-8 sequence becomes U+FFFD.
using tw::utf8_lossy;

// Test seam: scales the connect time-out and the default time-out so time-out tests take seconds.
// Applies to transfers started afterwards.
void set_http_timeouts_for_test(std::chrono::milliseconds connect, std::chrono::milliseconds request);

}  // namespace tw::net
