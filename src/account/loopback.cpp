#include "account/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <thread>

#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "net/http_client.hpp"
#include "platform/os_error.hpp"

namespace tw::account {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAcceptPoll = std::chrono::milliseconds(100);
constexpr int kReceiveTimeoutMs = 5000;

Status set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(platform::os_error_text(errno));
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (::fcntl(fd, F_SETFL, flags) < 0) return fail(platform::os_error_text(errno));
  return {};
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the request still counts
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads one request from a fresh connection and answers it; the params when the request carried any.
std::optional<RedirectParams> serve_connection(int fd, const RedirectFlow& flow) {
  (void)set_blocking(fd, true);
  timeval timeout{kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  std::string buffer(flow.read_size, '\0');
  ssize_t n;
  do n = ::recv(fd, buffer.data(), buffer.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));

  RedirectParams params;
  for (auto& [key, value] : parse_redirect_query(net::utf8_lossy(buffer))) {
    for (const auto& [wanted, field] : flow.keys)
      if (key == wanted) params.*field = percent_decode_text(value);
  }
  bool finished = false;
  for (auto field : flow.page_keys) finished = finished || (params.*field).has_value();
  send_all(fd, page_response(finished ? flow.done_page : kEmptyPage));
  return params;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const RedirectFlow kGoogleFlow{
    8192,
    {{"code", &RedirectParams::code}, {"state", &RedirectParams::state}, {"error", &RedirectParams::error}},
    {&RedirectParams::code, &RedirectParams::error},
    [](const RedirectParams& p) { return p.error.has_value() || (p.code.has_value() && p.state.has_value()); },
    kGoogleDonePage,
    "[signin_timeout] Google sign-in timed out",
};

const RedirectFlow kAppleFlow{
    16384,
    {{"id_token", &RedirectParams::id_token},
     {"state", &RedirectParams::state},
     {"error", &RedirectParams::error},
     {"name", &RedirectParams::name}},
    {&RedirectParams::id_token, &RedirectParams::error},
    [](const RedirectParams& p) { return p.id_token.has_value() || p.error.has_value(); },
    kAppleDonePage,
    "[signin_timeout] Apple sign-in timed out",
};

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<LoopbackListener> bind_loopback_listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(platform::os_error_text(errno));
  LoopbackListener listener(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return fail(platform::os_error_text(errno));
  if (::listen(fd, 128) < 0) return fail(platform::os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return fail(platform::os_error_text(errno));
  listener.port_ = ntohs(addr.sin_port);
  return listener;
}

Result<RedirectParams> wait_for_redirect(const LoopbackListener& listener, const RedirectFlow& flow,
                                         Clock::time_point deadline) {
  if (auto nonblocking = set_blocking(listener.fd(), false); !nonblocking) return fail(nonblocking.error());
  for (;;) {
    if (Clock::now() >= deadline) return fail(std::string(flow.timeout_text));
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        std::this_thread::sleep_for(kAcceptPoll);
        continue;
      }
      return fail(platform::os_error_text(errno));
    }
    auto params = serve_connection(fd, flow);
    ::close(fd);
    if (params && flow.is_final(*params)) return std::move(*params);
  }
}

std::vector<std::pair<std::string, std::string>> parse_redirect_query(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r') && request.find('\n') != std::string_view::npos) line.remove_suffix(1);

  // The second field of the line split at runs of white space.
  std::vector<std::string_view> fields;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t at = i;
    bool blank = is_white_space(next_code_point(line, i));
    if (!blank && start == std::string_view::npos) start = at;
    if (blank && start != std::string_view::npos) {
      fields.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
  std::string_view target = fields.size() > 1 ? fields[1] : std::string_view();

  std::vector<std::pair<std::string, std::string>> pairs;
  auto question = target.find('?');
  if (question == std::string_view::npos) return pairs;
  std::string_view query = target.substr(question + 1);
  for (;;) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (auto eq = piece.find('='); eq != std::string_view::npos)
      pairs.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string percent_decode_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  if (net::utf8_lossy(out) != out) return std::string(text);
  return out;
}

Result<std::string> random_url_token(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return fail("no secure random bytes");
  return base64url_nopad(random);
}

std::string page_response(std::string_view page) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     page.size(), page);
}

}  // namespace tw::account
