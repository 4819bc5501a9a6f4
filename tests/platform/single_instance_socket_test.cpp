#include "platform/single_instance_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Inbox {
 public:
  void put(LaunchMessage m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
    cv_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return messages_.size() >= n; });
  }
  std::vector<LaunchMessage> all() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<LaunchMessage> messages_;
};

class SingleInstanceSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    path = single_instance_socket_path(fs::temp_directory_path() / ("si-test-" + std::to_string(getpid()) + "-" +
                                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override {
    fs::remove(path);
    fs::remove(path.string() + ".lock");
  }
  Result<SingleInstanceOutcome> claim(std::vector<std::string> args, Inbox* inbox = nullptr) {
    return claim_single_instance(path, {std::move(args), "/work/dir"},
                                 [inbox](LaunchMessage m) { if (inbox) inbox->put(std::move(m)); });
  }
  fs::path path;
};

TEST_F(SingleInstanceSocket, PathIsShortStableAndPerDataRoot) {
  auto a = single_instance_socket_path("/home/u/.local/share/com.tarnwell.desktop");
  EXPECT_EQ(a, single_instance_socket_path("/home/u/.local/share/com.tarnwell.desktop"));
  EXPECT_NE(a, single_instance_socket_path("/tmp/other/com.tarnwell.desktop"));
  EXPECT_LT(a.native().size(), sizeof(sockaddr_un::sun_path));
  EXPECT_TRUE(a.filename().string().starts_with("tarnwell-"));
}

TEST_F(SingleInstanceSocket, SecondLaunchHandsItsArgumentsToTheFirst) {
  Inbox inbox;
  auto first = claim({"prog"}, &inbox);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->server);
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
  EXPECT_TRUE(inbox.wait_for(5));
}

TEST_F(SingleInstanceSocket, AnotherUserIsNotHeard) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // In the shared temporary folder, so that the other user can reach the socket at all.
  path = fs::temp_directory_path() / ("tarnwell-peer-test-" + std::to_string(getpid()) + ".sock");
  Inbox inbox;
  auto first = claim({"prog"}, &inbox);
  ASSERT_TRUE(first && first->server);
  ::chmod(path.c_str(), 0777);  // let the other user reach it at all
  pid_t child = fork();
  if (child == 0) {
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
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(inbox.all().empty());
}

}  // namespace
}  // namespace tw
