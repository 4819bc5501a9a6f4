#pragma once
// The loopback listener of browser sign-in: the provider (or a relay page) sends the browser back to
// http://127.0.0.1:<port>/?…, and the listener reads the result from the request's query string.
// One listener per sign-in, one request per connection, each answered with a small HTML page.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tw::account {

// The values one redirect delivered, percent-decoded; absent until their key occurs.
struct RedirectParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> id_token;
  std::optional<std::string> name;
};

using ParamField = std::optional<std::string> RedirectParams::*;

// What differs between the Google and the Apple wait.
struct RedirectFlow {
  std::size_t read_size;
  std::vector<std::pair<std::string_view, ParamField>> keys;  // the keys collected
  std::vector<ParamField> page_keys;                          // any of these: the finished page
  bool (*is_final)(const RedirectParams&);  // once the state has matched
  std::string_view done_page;
  std::string_view timeout_text;
};

extern const RedirectFlow kGoogleFlow;
extern const RedirectFlow kAppleFlow;

extern const std::string_view kEmptyPage;
extern const std::string_view kGoogleDonePage;
extern const std::string_view kAppleDonePage;

// A listening socket on 127.0.0.1 at a port the system chose; closed when destroyed.
class LoopbackListener {
 public:
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  ~LoopbackListener();
  std::uint16_t port() const { return port_; }
  // Stops serving: closes the socket now rather than at destruction.
  void close();
  int fd() const { return fd_; }

 private:
  friend Result<LoopbackListener> bind_loopback_listener();
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_;
  std::uint16_t port_;
};

Result<LoopbackListener> bind_loopback_listener();

// Serves connections side by side, each given a few seconds to send its request, until a final request
// carrying `state` arrives or `deadline` passes. The state is compared before anything else the request
// says: one with another state, or none, is answered with its page and the wait goes on, so a stray or
// forged request can neither end nor outlast the sign-in.
Result<RedirectParams> wait_for_redirect(const LoopbackListener& listener, const RedirectFlow& flow,
                                         std::string_view state, std::chrono::steady_clock::time_point deadline);

// The raw (key, value) pairs of the query of the request target on the text's first line.
std::vector<std::pair<std::string, std::string>> parse_redirect_query(std::string_view request);

// "%XX" decoded ("+" stays); the text unchanged when the result would not be UTF-8.
std::string percent_decode_text(std::string_view text);

// `bytes` random bytes from the system's secure generator, base64url without padding.
Result<std::string> random_url_token(std::size_t bytes);

// The bytes answered to the browser for a page.
std::string page_response(std::string_view page);

}  // namespace tw::account
