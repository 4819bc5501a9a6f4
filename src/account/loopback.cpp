#include "account/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "net/http_client.hpp"
#include "platform/os_error.hpp"

namespace tw::account {
namespace {

using Clock = std::chrono::steady_clock;

// A connection may take this long to send its request; connections are served side by side, so a
// silent one delays no other.
constexpr auto kReadDeadline = std::chrono::seconds(5);
// Beyond this many unanswered connections the oldest is dropped: the newest is the likeliest browser.
constexpr std::size_t kMaxOpenConnections = 64;
constexpr auto kPollTimeLimit = std::chrono::milliseconds(1000);

Status set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(platform::os_error_text(errno));
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (::fcntl(fd, F_SETFL, flags) < 0) return fail(platform::os_error_text(errno));
  return {};
}

// The page is small: it fits the socket's buffer, so a peer that reads nothing cannot hold us here.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the request still counts
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads what is left unread (a form body, say) so that closing does not reset the connection before the
// browser has the page.
void drain(int fd) {
  char buffer[4096];
  for (int i = 0; i < 16; ++i) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

struct Connection {
  int fd = -1;
  Clock::time_point deadline;
  std::string received;
};

enum class Reading { More, Complete, Silent };

bool has_header_end(const std::string& text) {
  return text.find("\r\n\r\n") != std::string::npos || text.find("\n\n") != std::string::npos;
}

// Reads what has arrived: Complete once the header block has ended, the buffer is full or the peer
// stopped sending after saying something; Silent when it closed without a word.
Reading read_more(Connection& c, std::size_t read_size) {
  char buffer[4096];
  for (;;) {
    std::size_t room = std::min(read_size - c.received.size(), sizeof buffer);
    ssize_t n = ::recv(c.fd, buffer, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Reading::More;
    if (n <= 0) return c.received.empty() ? Reading::Silent : Reading::Complete;
    c.received.append(buffer, static_cast<std::size_t>(n));
    if (c.received.size() >= read_size || has_header_end(c.received)) return Reading::Complete;
  }
}

// Answers a request with the flow's page and answers its params.
RedirectParams answer(const Connection& c, const RedirectFlow& flow) {
  RedirectParams params;
  for (auto& [key, value] : parse_redirect_query(net::utf8_lossy(c.received))) {
    for (const auto& [wanted, field] : flow.keys)
      if (key == wanted) params.*field = percent_decode_text(value);
  }
  bool finished = false;
  for (auto field : flow.page_keys) finished = finished || (params.*field).has_value();
  send_all(c.fd, page_response(finished ? flow.done_page : kEmptyPage));
  drain(c.fd);
  return params;
}

// The open connections of one wait; all closed when the wait ends.
class Connections {
 public:
  ~Connections() {
    for (auto& c : list_) ::close(c.fd);
  }
  std::vector<Connection>& list() { return list_; }
  void add(int fd, Clock::time_point deadline) {
    if (list_.size() >= kMaxOpenConnections) close_at(0);
    list_.push_back({fd, deadline, {}});
  }
  void close_at(std::size_t i) {
    ::close(list_[i].fd);
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
  }

 private:
  std::vector<Connection> list_;
};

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
    [](const RedirectParams& p) { return p.error.has_value() || p.code.has_value(); },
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
                                         std::string_view state, Clock::time_point deadline) {
  if (auto nonblocking = set_blocking(listener.fd(), false); !nonblocking) return fail(nonblocking.error());
  Connections open;
  auto& list = open.list();
  // Answers connection i once its request is in (or its time is up) and closes it; the params when they
  // end the wait: a final request carrying the state this sign-in sent.
  auto settle = [&](std::size_t i, Reading reading) -> std::optional<RedirectParams> {
    std::optional<RedirectParams> params;
    if (reading == Reading::Complete) params = answer(list[i], flow);
    open.close_at(i);
    if (params && params->state == state && flow.is_final(*params)) return params;
    return std::nullopt;
  };
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return fail(std::string(flow.timeout_text));
    auto wake = deadline;
    for (std::size_t i = list.size(); i-- > 0;) {
      if (now < list[i].deadline) {
        wake = std::min(wake, list[i].deadline);
        continue;
      }
      if (auto done = settle(i, list[i].received.empty() ? Reading::Silent : Reading::Complete)) return std::move(*done);
    }

    std::vector<pollfd> polled{{listener.fd(), POLLIN, 0}};
    for (const auto& c : list) polled.push_back({c.fd, POLLIN, 0});
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(wake - now, Clock::duration(kPollTimeLimit)));
    int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait.count(), 1)));
    if (ready < 0 && errno != EINTR) return fail(platform::os_error_text(errno));
    if (ready <= 0) continue;

    // Connections first, newest last, so indices stay valid while settled ones are removed.
    for (std::size_t i = list.size(); i-- > 0;) {
      if (!polled[i + 1].revents) continue;
      auto reading = read_more(list[i], flow.read_size);
      if (reading == Reading::More) continue;
      if (auto done = settle(i, reading)) return std::move(*done);
    }
    if (!(polled[0].revents & POLLIN)) continue;
    // A bounded number per round: a flood of connections must not keep the wait from its own deadline.
    for (std::size_t accepted = 0; accepted < kMaxOpenConnections; ++accepted) {
      int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return fail(platform::os_error_text(errno));
      }
      open.add(fd, Clock::now() + kReadDeadline);
      // A browser has usually sent its request by now: answer it before the next accept can push it out.
      auto reading = read_more(list.back(), flow.read_size);
      if (reading == Reading::More) continue;
      if (auto done = settle(list.size() - 1, reading)) return std::move(*done);
    }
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
