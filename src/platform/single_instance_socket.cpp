#include "platform/single_instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/runtime.hpp"
#include "json/json.hpp"

namespace tw {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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
// A launch's own wait for each send and for the acknowledgement: longer than its deadline at the
// running instance.
constexpr int kIoSeconds = 5;
static_assert(kIoSeconds * 1000 > kClientDeadlineMs);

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

// A launch that has connected and is sending its message.
struct Client {
  int fd;
  Clock::time_point deadline;
  std::string text{};
};

// Reads what the client has sent so far; once it has shut its side, a message that reads well is
// acknowledged and handed on. False when the client is done with, for good or ill.
bool read_client(Client& client, const std::function<void(LaunchMessage)>& on_launch) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN;
    if (n == 0) break;
    client.text.append(buffer, static_cast<std::size_t>(n));
    if (client.text.size() > kMaxMessage) return false;
  }
  if (auto message = decode(client.text)) {
    ::send(client.fd, "\x01", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    on_launch(std::move(*message));
  }
  return false;
}

// Clients are served side by side, each until its own deadline, so launches that connect and stay
// silent (or slow) keep no other launch waiting; past kMaxWaitingClients the oldest is dropped.
void accept_loop(SingleInstanceServer* server, std::function<void(LaunchMessage)> on_launch) {
  set_thread_name("tw-single-inst");
  int fd = SingleInstanceAccess::fd(*server);
  // In the order accepted, which is the order of their deadlines.
  std::vector<Client> clients;
  std::vector<pollfd> ready;
  auto drop_oldest = [&] {
    ::close(clients.front().fd);
    clients.erase(clients.begin());
  };
  while (!SingleInstanceAccess::closing(*server).load()) {
    auto now = Clock::now();
    while (!clients.empty() && clients.front().deadline <= now) drop_oldest();
    int wait = -1;
    if (!clients.empty())
      wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(clients.front().deadline - now).count());
    ready.assign(1, pollfd{fd, POLLIN, 0});
    for (const auto& c : clients) ready.push_back({c.fd, POLLIN, 0});
    if (::poll(ready.data(), ready.size(), wait) < 0 && errno != EINTR) break;
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (!ready[i + 1].revents || read_client(clients[i], on_launch)) continue;
      ::close(clients[i].fd);
      clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!ready[0].revents) continue;
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      break;  // the socket was shut down
    }
    if (!same_user(client)) {
      ::close(client);
      continue;
    }
    if (clients.size() >= kMaxWaitingClients) drop_oldest();
    clients.push_back({client, Clock::now() + std::chrono::milliseconds(kClientDeadlineMs)});
  }
  for (const auto& c : clients) ::close(c.fd);
}

// Hands the message to the instance listening at `addr`: true when it took it, false when nobody
// listens there (refused or missing: a stale or absent socket); an error when someone listens there
// but did not take it.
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
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

// The user's own folder for the socket and the lock (see the header).
Result<fs::path> single_instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && *runtime == '/' && ::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
      (st.st_mode & 022) == 0)
    return fs::path(runtime);
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path cache;
  if (cache_home && *cache_home == '/')
    cache = cache_home;
  else if (home && *home == '/')
    cache = fs::path(home) / ".cache";
  else
    return fail("no private folder for the socket: neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME is usable");
  std::error_code ec;
  fs::create_directories(cache, ec);
  fs::path dir = cache / "tarnwell";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(dir.c_str()));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(dir.c_str()));
  bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!stated) return fail(errno_text(dir.c_str()));
  if (st.st_uid != ::getuid()) return fail(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0)
    return fail(fmt::format("{} is open to other users (mode {:o})", dir.string(), st.st_mode & 0777));
  return dir;
}

// Opens (or makes) the lock file without following a link or blocking on a planted FIFO, and takes the
// lock, trying for a bounded time. None: another launch holds it all that time.
Result<std::optional<int>> take_lock(const std::string& lock_path) {
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (lock < 0) return fail(errno_text("lock file"));
  struct stat st {};
  if (::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(lock);
    return fail("lock file " + lock_path + " is not the user's own file");
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) return std::optional<int>(lock);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      auto error = errno_text("lock");
      ::close(lock);
      return fail(error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
  }
  ::close(lock);
  return std::optional<int>();
}

}  // namespace

Result<fs::path> single_instance_socket_path(const fs::path& data_root) {
  auto dir = single_instance_folder();
  if (!dir) return fail(dir.error());
  auto digest = sha256(data_root.string());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "tarnwell-";
  for (int i = 0; i < 8; ++i) {
    name += kHex[digest[static_cast<std::size_t>(i)] >> 4];
    name += kHex[digest[static_cast<std::size_t>(i)] & 15];
  }
  return *dir / (name + ".sock");
}

Result<SingleInstanceOutcome> claim_single_instance(const fs::path& socket_path, const LaunchMessage& message,
                                                    std::function<void(LaunchMessage)> on_launch) {
  auto addr = address_of(socket_path);
  if (!addr) return fail(addr.error());
  // Held while deciding, so two first launches cannot both listen.
  auto lock_path = socket_path.string() + ".lock";
  auto lock = take_lock(lock_path);
  if (!lock) return fail(lock.error());
  if (!*lock) return SingleInstanceOutcome{nullptr, "another launch holds " + lock_path};
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{**lock};

  auto handed = hand_over(*addr, message);
  if (!handed) return SingleInstanceOutcome{nullptr, handed.error()};
  if (*handed) return SingleInstanceOutcome{};

  auto fd = listen_at(*addr);
  if (!fd) return fail(fd.error());
  auto server = std::make_unique<SingleInstanceServer>();
  SingleInstanceAccess::init(*server, *fd, socket_path);
  SingleInstanceAccess::thread(*server) = std::thread(accept_loop, server.get(), std::move(on_launch));
  return SingleInstanceOutcome{std::move(server), {}};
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
