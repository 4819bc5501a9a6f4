/*
 * Exercises the claim that makes one launch the server on a Unix socket and has later launches
 * pass it their arguments and working folder. The fixture gives each test its own socket path
 * through the environment, and its claim() sends what a server receives to an Inbox, which tests
 * wait on because messages arrive on another thread. A claim ends with a server, with no server
 * and an empty hand_over_error once the launch was taken, with no server and a reason, or with an
 * error when the lock file is refused. The tests bring about these ends by planting sockets,
 * folders, links and lock files before they claim.
 */
#include "platform/single_instance_socket.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "support/read_file.hpp"
#include "support/unix_socket.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the messages a server delivers while the test thread looks on, so every access takes
// the mutex. Tests declare it before the claim that uses it, so it is destroyed after the server
// that writes to it.
class Inbox {
 public:
  void put(LaunchMessage m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
    cv_.notify_all();
  }
  // Returns true once at least `n` messages have come, counting those already there, and false
  // after 5 seconds. More than `n` also passes, so the content is checked through all().
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return messages_.size() >= n; });
  }
  // Returns a copy made under the lock, so the caller can read it while further messages arrive.
  std::vector<LaunchMessage> all() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<LaunchMessage> messages_;
};

using test::connect_unix;
using test::deaf_listener;

// Holds the environment and the paths of one test. The variables belong to the whole process, so
// TearDown has to undo what SetUp changed.
class SingleInstanceSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    // No runtime folder: the socket goes to the private folder in this test's own cache folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) saved_runtime = runtime;
    unsetenv("XDG_RUNTIME_DIR");
    // Short, for the socket path's limit.
    base = fs::temp_directory_path() / ("si-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(base);
    setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
    // Comes after the environment is set, because the path follows from it. The call also creates
    // the private cache folder, so tests can bind or plant files next to the socket before any
    // claim.
    path = single_instance_socket_path(base / "data").value();
  }
  void TearDown() override {
    unsetenv("XDG_CACHE_HOME");
    if (saved_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
    // The socket and its lock are removed by name because a test may move `path` out of `base`,
    // where remove_all would not reach them.
    fs::remove(path);
    fs::remove(path.string() + ".lock");
    fs::remove_all(base);
  }
  // Claims with a fixed working folder that the tests can look for on the other side. Without an
  // inbox the messages are dropped, which suits launches that are expected to hand over or fail.
  Result<SingleInstanceOutcome> claim(std::vector<std::string> args, Inbox* inbox = nullptr) {
    return claim_single_instance(path, {std::move(args), "/work/dir"},
                                 [inbox](LaunchMessage m) { if (inbox) inbox->put(std::move(m)); });
  }
  // The framework builds a new fixture object for each test, so the count is static to keep going
  // up and give each test its own folder.
  static inline int counter = 0;
  std::optional<std::string> saved_runtime;
  fs::path base, path;
};

TEST_F(SingleInstanceSocket, PathIsShortStableAndPerDataRoot) {
  auto a = single_instance_socket_path("/home/u/.local/share/com.tarnwell.desktop").value();
  EXPECT_EQ(a, single_instance_socket_path("/home/u/.local/share/com.tarnwell.desktop"));
  EXPECT_NE(a, single_instance_socket_path("/tmp/other/com.tarnwell.desktop"));
  // Strictly smaller, because the terminating zero needs a place too: with the 108 bytes of Linux
  // the path may have 107.
  EXPECT_LT(a.native().size(), sizeof(sockaddr_un::sun_path));
  EXPECT_TRUE(a.filename().string().starts_with("tarnwell-"));
}

TEST_F(SingleInstanceSocket, SecondLaunchHandsItsArgumentsToTheFirst) {
  Inbox inbox;
  auto first = claim({"prog"}, &inbox);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->server);
  // This launch has no inbox, so its arguments can only turn up through the first one. The two
  // bytes at the end are one UTF-8 character and have to survive the transfer.
  auto second = claim({"prog", "a.pdf", "tarnwell://open?x=1", "\xc3\xa9"});
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->server);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.all()[0].args, (std::vector<std::string>{"prog", "a.pdf", "tarnwell://open?x=1", "\xc3\xa9"}));
  EXPECT_EQ(inbox.all()[0].cwd, "/work/dir");

  // After the first closes (a restart), the next launch becomes the first.
  first->server->close_and_unlink();
  EXPECT_FALSE(fs::exists(path));
  auto third = claim({"prog"});
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->server);
}

TEST_F(SingleInstanceSocket, StaleSocketOfACrashedInstanceIsTakenOver) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(fd, 1);
  ::close(fd);  // the file stays, nobody listens: connect is refused
  ASSERT_TRUE(fs::exists(path));
  // Binding fails on a name that already exists, so becoming the server here means that the dead
  // socket file was cleared away first.
  auto claimed = claim({"prog"});
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_TRUE(claimed->server);
}

TEST_F(SingleInstanceSocket, RacingFirstLaunchesSettleOnOne) {
  Inbox inbox;
  std::vector<Result<SingleInstanceOutcome>> results;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      // The claim runs outside the lock so that the launches really race; only storing the result
      // is serialized. The stored result also keeps the winner's server alive while the others
      // hand over.
      auto r = claim({"prog"}, &inbox);
      std::lock_guard lock(m);
      results.push_back(std::move(r));
    });
  for (auto& t : threads) t.join();
  int servers = 0;
  for (auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    servers += r->server != nullptr;
  }
  EXPECT_EQ(servers, 1);
  // Of the six launches one becomes the server and its own arguments are not delivered, so five
  // messages arrive.
  EXPECT_TRUE(inbox.wait_for(5));
}

TEST_F(SingleInstanceSocket, AnotherUserIsNotHeard) {
  // Only root may switch to another user id, as the child does below.
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // In the shared temporary folder, so that the other user can reach the socket at all.
  path = fs::temp_directory_path() / ("tarnwell-peer-test-" + std::to_string(getpid()) + ".sock");
  Inbox inbox;
  auto first = claim({"prog"}, &inbox);
  ASSERT_TRUE(first && first->server);
  ::chmod(path.c_str(), 0777);  // let the other user reach it at all
  pid_t child = fork();
  if (child == 0) {
    // The exit code tells the parent what happened: 2 if the user could not be changed, 3 if the
    // connection failed, 1 if the message was acknowledged, 0 if it was refused. _exit leaves at
    // once, without running the exit handlers copied from the test process.
    if (setuid(65534) != 0) _exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    const char msg[] = R"({"args":["prog","x"],"cwd":"/"})";
    ::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    _exit(::recv(fd, &ack, 1, 0) == 1 ? 1 : 0);  // refused: closed without the acknowledgement
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // That nothing arrives cannot be waited for, so a message delivered late gets a moment to show
  // up before the inbox is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(inbox.all().empty());
}

TEST_F(SingleInstanceSocket, WithoutAPrivateRuntimeFolderTheSocketGoesToAPrivateCacheFolder) {
  EXPECT_EQ(path.parent_path(), base / "cache" / "tarnwell");
  struct stat st {};
  // lstat does not follow links, so a link in the folder's place would fail the directory check.
  ASSERT_EQ(::lstat(path.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  // A runtime folder others may write to is not used; the user's own one is.
  fs::create_directories(base / "run");
  fs::permissions(base / "run", fs::perms::all);
  setenv("XDG_RUNTIME_DIR", (base / "run").c_str(), 1);
  EXPECT_EQ(single_instance_socket_path(base / "data").value().parent_path(), base / "cache" / "tarnwell");
  fs::permissions(base / "run", fs::perms::owner_all);
  // In a runtime folder the socket lies directly inside, without the "tarnwell" folder used in the
  // cache.
  EXPECT_EQ(single_instance_socket_path(base / "data").value().parent_path(), base / "run");
  // TearDown sets this variable only if it had a value before the test, so the test clears its own
  // value here.
  unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(SingleInstanceSocket, AFolderThatIsNotTheUsersPrivateOneIsRefused) {
  fs::path folder = base / "cache" / "tarnwell";
  fs::remove_all(folder);
  // Planted as a link to somewhere else.
  fs::create_directories(base / "elsewhere");
  // The target is made private to its owner, so that being a link is the only reason left to
  // refuse the folder.
  fs::permissions(base / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(base / "elsewhere", folder);
  auto linked = single_instance_socket_path(base / "data");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find(folder.string()), std::string::npos) << linked.error();
  fs::remove(folder);
  // Open to everyone.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  auto open = single_instance_socket_path(base / "data");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), folder.string() + " is open to other users (mode 777)");
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::all);  // left as found
  // Another user's.
  if (getuid() == 0) {
    // Back to the owner alone, so that the check for other users' access passes and the refusal
    // can only come from the owner.
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto foreign = single_instance_socket_path(base / "data");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), folder.string() + " belongs to another user");
  }
}

TEST_F(SingleInstanceSocket, APlantedLockIsNeitherFollowedNorWaitedOn) {
  auto lock = path.string() + ".lock";
  // Its unchanged text afterwards shows that the claim did not write through the planted link.
  std::ofstream(base / "victim") << "keep me";
  fs::create_symlink(base / "victim", lock);
  auto linked = claim({"prog"});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().rfind("lock file: ", 0), 0u) << linked.error();
  EXPECT_EQ(tw::test::read_file(base / "victim"), "keep me");
  EXPECT_FALSE(fs::exists(path));

  fs::remove(lock);
  // Opening a FIFO can block until the other end appears, so a claim that returns at all shows it
  // did not wait there.
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  auto fifo = claim({"prog"});
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "lock file " + lock + " is not the user's own file");
}

TEST_F(SingleInstanceSocket, ALockHeldForeverEndsTheLaunchInsteadOfBlockingIt) {
  int held = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  // flock belongs to the open file, not to the process, so this lock also stands in the way of the
  // claim below, although both run in the same test.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto claimed = claim({"prog"});
  ::close(held);
  ASSERT_TRUE(claimed) << claimed.error();
  // A lock that stays taken is not an error of the claim: it succeeds without a server and carries
  // the reason, and no socket is created.
  EXPECT_FALSE(claimed->server);
  EXPECT_EQ(claimed->hand_over_error, "another launch holds " + path.string() + ".lock");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SingleInstanceSocket, ASilentClientDoesNotKeepTheNextLaunchOut) {
  Inbox inbox;
  auto first = claim({"prog"}, &inbox);
  ASSERT_TRUE(first && first->server);
  int silent = connect_unix(path);  // connects and never sends anything
  ASSERT_GE(silent, 0);
  auto second = claim({"prog", "b.pdf"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->server);
  EXPECT_EQ(second->hand_over_error, "");
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.all()[0].args, (std::vector<std::string>{"prog", "b.pdf"}));
  ::close(silent);
}

// Each silent client would hold a launch up to the instance's deadline if they were served one by one.
TEST_F(SingleInstanceSocket, SlowAndSilentClientsKeepNoLaunchWaiting) {
  Inbox inbox;
  auto first = claim({"prog"}, &inbox);
  ASSERT_TRUE(first && first->server);
  // More silent clients than the instance waits for at once: the oldest make room.
  std::vector<int> silent;
  // Eight more than the limit, so the server has to drop some of the silent clients to take the
  // later ones.
  for (std::size_t i = 0; i < kMaxWaitingClients + 8; ++i) {
    silent.push_back(connect_unix(path));
    ASSERT_GE(silent.back(), 0);
  }
  // A slow client has sent half of its message when the next launch comes.
  const std::string message = R"({"args":["prog","slow.pdf"],"cwd":"/"})";
  int slow = connect_unix(path);
  ASSERT_GE(slow, 0);
  // Ten bytes are only the start of the JSON, so the server has to keep them and wait for the rest
  // while it serves the launch below.
  ASSERT_EQ(::send(slow, message.data(), 10, MSG_NOSIGNAL), 10);

  auto second = claim({"prog", "b.pdf"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->server);
  EXPECT_EQ(second->hand_over_error, "");

  auto rest = static_cast<ssize_t>(message.size() - 10);
  ASSERT_EQ(::send(slow, message.data() + 10, message.size() - 10, MSG_NOSIGNAL), rest);
  ::shutdown(slow, SHUT_WR);
  char ack = 0;
  // The message ends where the sender shuts down its writing side; the socket can still receive
  // the one-byte acknowledgement. Getting it shows that the slow client was not among those
  // dropped.
  EXPECT_EQ(::recv(slow, &ack, 1, 0), 1);
  EXPECT_EQ(ack, '\x01');
  ASSERT_TRUE(inbox.wait_for(2));
  // The order is that of completed messages: the slow client connected first but finished last.
  EXPECT_EQ(inbox.all()[0].args, (std::vector<std::string>{"prog", "b.pdf"}));
  EXPECT_EQ(inbox.all()[1].args, (std::vector<std::string>{"prog", "slow.pdf"}));
  ::close(slow);
  for (int fd : silent) ::close(fd);
}

TEST_F(SingleInstanceSocket, AnInstanceThatDoesNotTakeTheLaunchGetsNoSecondInstanceBesideIt) {
  // Unlike the stale socket above, this one still has a listener. The claim therefore may not take
  // the path over, even though its launch is not accepted.
  int deaf = deaf_listener(path);
  ASSERT_GE(deaf, 0);
  auto claimed = claim({"prog"});
  ::close(deaf);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_FALSE(claimed->server);
  EXPECT_EQ(claimed->hand_over_error, "the running instance did not take the launch");
}

}  // namespace
}  // namespace tw
