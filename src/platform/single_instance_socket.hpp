#pragma once
// One running instance per data root, over a Unix domain socket. The first launch listens; a later
// launch connects, sends its arguments and working directory and exits. The peer on either side must
// be the same user (SO_PEERCRED). A socket left by a crashed instance (connection refused) is taken
// over; a lock file settles two first launches racing for the socket. The socket and the lock live in
// a folder that only the user can write to; the lock is neither followed through a link nor waited
// for without end. The running instance serves its clients side by side, each with a deadline for
// its message, so a slow or silent one keeps no later launch waiting.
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

// How long a launch tries to take the lock, how long the running instance waits for a client's
// message (a launch waits longer than that for its acknowledgement), and how many clients it waits
// for at once (a further one drops the oldest).
inline constexpr int kLockAttempts = 50;
inline constexpr int kLockRetryMs = 100;
inline constexpr int kClientDeadlineMs = 2000;
inline constexpr std::size_t kMaxWaitingClients = 32;

// `<folder>/tarnwell-<16 hex of SHA-256(data root)>.sock`: short enough for `sun_path`. The folder is
// XDG_RUNTIME_DIR when it is the user's own and no one else may write to it, else `tarnwell` in the
// user's cache folder (XDG_CACHE_HOME or ~/.cache), made 0700 and checked to be the user's own.
Result<std::filesystem::path> single_instance_socket_path(const std::filesystem::path& data_root);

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

// Either this process is the first (it now listens), or another instance took the message, or another
// instance holds the data root but the message could not be handed to it (this launch must not start).
struct SingleInstanceOutcome {
  std::unique_ptr<SingleInstanceServer> server;  // null: handed over, or `hand_over_error`
  std::string hand_over_error;                   // set: an instance runs but did not take the launch
};

Result<SingleInstanceOutcome> claim_single_instance(const std::filesystem::path& socket_path,
                                                    const LaunchMessage& message,
                                                    std::function<void(LaunchMessage)> on_launch);

}  // namespace tw
