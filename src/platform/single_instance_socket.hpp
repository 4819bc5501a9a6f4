#pragma once
// One running instance per data root, over a Unix domain socket. The first launch listens; a later
// launch connects, sends its arguments and working directory and exits. The peer on either side must
// be the same user (SO_PEERCRED). A socket left by a crashed instance (connection refused) is taken
// over; a lock file settles two first launches racing for the socket.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace tw {

struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// `<runtime dir>/tarnwell-<16 hex of SHA-256(data root)>.sock`: short enough for `sun_path`.
std::filesystem::path single_instance_socket_path(const std::filesystem::path& data_root);

// The listening side of the running instance. Messages are handed to `on_launch` on the accept thread.
class SingleInstanceServer {
 public:
  ~SingleInstanceServer();
  // Stops listening and removes the socket (before a restart, so the new process becomes the first).
  void close_and_unlink();

 private:
  friend struct SingleInstanceAccess;
  int fd_ = -1;
  std::filesystem::path path_;
  std::atomic<bool> closing_{false};
  std::thread accept_thread_;
};

struct SingleInstanceAccess;

// Either this process is the first (it now listens) or another instance took the message.
struct SingleInstanceOutcome {
  std::unique_ptr<SingleInstanceServer> server;  // null: handed over to the running instance
};

Result<SingleInstanceOutcome> claim_single_instance(const std::filesystem::path& socket_path,
                                                    const LaunchMessage& message,
                                                    std::function<void(LaunchMessage)> on_launch);

}  // namespace tw
