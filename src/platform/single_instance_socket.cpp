#include "platform/single_instance_socket.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/runtime.hpp"

namespace tw {

namespace fs = std::filesystem;

struct SingleInstanceAccess {
  static SingleInstanceServer& init(SingleInstanceServer& s, int fd, fs::path path) {
    s.fd_ = fd;
    s.path_ = std::move(path);
    return s;
  }
  static int fd(const SingleInstanceServer& s) { return s.fd_; }
  static const std::atomic<bool>& closing(const SingleInstanceServer& s) { return s.closing_; }
  static std::thread& thread(SingleInstanceServer& s) { return s.accept_thread_; }
};

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoSeconds = 5;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return fail("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void set_io_timeout(int fd) {
  timeval tv{kIoSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer shuts its side; none when the message is too large or reading fails.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

std::optional<LaunchMessage> decode(const std::string& text) {
  LaunchMessage m;
  static constexpr json::Field kFields[] = {{"args"}, {"cwd"}};
  auto read = json::read_text(text, [&](json::In& in) {
    in.record("struct LaunchMessage", kFields, false, [&](std::size_t field) {
      if (field == 1) {
        m.cwd = in.string();
      } else {
        in.array([&] { m.args.push_back(in.string()); });
      }
    });
  });
  if (!read) return std::nullopt;
  return m;
}

void serve_one(int client, const std::function<void(LaunchMessage)>& on_launch) {
  set_io_timeout(client);
  if (!same_user(client)) return;
  auto text = read_all(client);
  if (!text) return;
  auto message = decode(*text);
  if (!message) return;
  write_all(client, "\x01");
  on_launch(std::move(*message));
}

void accept_loop(SingleInstanceServer* server, std::function<void(LaunchMessage)> on_launch) {
  set_thread_name("tw-single-inst");
  int fd = SingleInstanceAccess::fd(*server);
  while (!SingleInstanceAccess::closing(*server).load()) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the socket was shut down
    }
    serve_one(client, on_launch);
    ::close(client);
  }
}

// Hands the message to the instance listening at `addr`: true when it took it, false when nobody
// listens there (refused or missing: a stale or absent socket).
Result<bool> hand_over(const sockaddr_un& addr, const LaunchMessage& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("socket"));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    if (err == ECONNREFUSED || err == ENOENT) return false;
    errno = err;
    return fail(errno_text("connect"));
  }
  set_io_timeout(fd);
  if (!same_user(fd)) {
    ::close(fd);
    return fail("the running instance belongs to another user");
  }
  nlohmann::json body{{"args", message.args}, {"cwd", message.cwd}};
  bool sent = write_all(fd, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  bool acknowledged = sent && ::recv(fd, &ack, 1, 0) == 1 && ack == '\x01';
  ::close(fd);
  if (!acknowledged) return fail("the running instance did not take the launch");
  return true;
}

Result<int> listen_at(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("socket"));
  ::unlink(addr.sun_path);  // stale: nobody accepted a connection there
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    auto error = errno_text("bind");
    ::close(fd);
    return fail(error);
  }
  ::chmod(addr.sun_path, 0600);
  return fd;
}

}  // namespace

fs::path single_instance_socket_path(const fs::path& data_root) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path dir = runtime && *runtime == '/' ? fs::path(runtime) : fs::temp_directory_path();
  auto digest = sha256(data_root.string());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "tarnwell-";
  for (int i = 0; i < 8; ++i) {
    name += kHex[digest[static_cast<std::size_t>(i)] >> 4];
    name += kHex[digest[static_cast<std::size_t>(i)] & 15];
  }
  return dir / (name + ".sock");
}

Result<SingleInstanceOutcome> claim_single_instance(const fs::path& socket_path, const LaunchMessage& message,
                                                    std::function<void(LaunchMessage)> on_launch) {
  auto addr = address_of(socket_path);
  if (!addr) return fail(addr.error());
  // Held while deciding, so two first launches cannot both listen.
  auto lock_path = socket_path.string() + ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return fail(errno_text("lock file"));
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};

  auto handed = hand_over(*addr, message);
  if (!handed) return fail(handed.error());
  if (*handed) return SingleInstanceOutcome{};

  auto fd = listen_at(*addr);
  if (!fd) return fail(fd.error());
  auto server = std::make_unique<SingleInstanceServer>();
  SingleInstanceAccess::init(*server, *fd, socket_path);
  SingleInstanceAccess::thread(*server) = std::thread(accept_loop, server.get(), std::move(on_launch));
  return SingleInstanceOutcome{std::move(server)};
}

void SingleInstanceServer::close_and_unlink() {
  if (closing_.exchange(true)) return;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  fs::remove(path_, ec);
}

SingleInstanceServer::~SingleInstanceServer() { close_and_unlink(); }

}  // namespace tw
