// The program as a process.
#include <gtest/gtest.h>


#include <fstream>
#include <functional>
#include <thread>

#include "child_process.hpp"
#include "core/globals.hpp"
#include "json/json.hpp"
#include "platform/single_instance_socket.hpp"
#include "support/fake_service.hpp"
#include "support/unix_socket.hpp"
#include "support/program_path.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Launches the real program as child processes and judges it by exit status, stderr, the files it
// leaves and its event log. One fixture covers the --uninstall-cleanup run, which must remove the
// program's folder under both data roots; the other covers launches that share one socket, where a
// later launch hands its arguments to the running one and exits. Both build their folders under a
// path named by process id and point the children at them through env(). The running instance may
// log a handed-over event after the second launch has exited, so those checks poll.
class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tarnwell-cleanup-" + std::to_string(getpid()));
    // Each tree gets a file in a nested folder, so the cleanup has to remove folders that are not
    // empty.
    for (const char* side : {"roaming", "local"}) {
      fs::create_directories(dir / side / kAppIdentifier / "users");
      std::ofstream(dir / side / kAppIdentifier / "users" / "f") << "x";
    }
  }
  void TearDown() override { fs::remove_all(dir); }

  std::map<std::string, std::optional<std::string>> env() {
    return {{"APPDATA", (dir / "roaming").string()},
            {"LOCALAPPDATA", (dir / "local").string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }
  fs::path dir;
};

TEST_F(Cleanup, RemovesBothFoldersWithoutADisplayAndExitsZero) {
  std::ofstream(dir / "roaming" / kAppIdentifier / "api-base") << "   \n";  // only white space: no request
  // The flag comes after a file name, so this passes only if the program looks past its first
  // argument.
  test::ChildProcess p({tw::test::program_path("tarnwell"), "a.pdf", "--uninstall-cleanup"}, env());
  EXPECT_EQ(p.wait_for(60s), 0);
  EXPECT_EQ(p.stderr_text(), "");
  EXPECT_FALSE(fs::exists(dir / "roaming" / kAppIdentifier));
  EXPECT_FALSE(fs::exists(dir / "local" / kAppIdentifier));
  // Only the program's own folder goes; the data root that held it stays.
  EXPECT_TRUE(fs::exists(dir / "roaming"));
}

TEST_F(Cleanup, SignsOutAtTheRecordedServiceAndStillCleansWhenItFails) {
  test::FakeService service;
  // The sign-out is answered with 500, yet the exit status must be 0, stderr empty and both
  // folders gone.
  service.on("POST", "/auth/sign-out", test::Reply::json(500, {{"error", "down"}}));
  // Written before the child starts, as this file is where the cleanup finds the service's
  // address.
  std::ofstream(dir / "roaming" / kAppIdentifier / "api-base") << service.base_url() << "\n";
  test::ChildProcess p({tw::test::program_path("tarnwell"), "--uninstall-cleanup"}, env());
  EXPECT_EQ(p.wait_for(60s), 0);
  EXPECT_EQ(p.stderr_text(), "");
  auto sign_outs = service.requests_to("POST", "/auth/sign-out");
  // Exactly one request: the failed sign-out is not tried again. The assertion also guards the
  // index below.
  ASSERT_EQ(sign_outs.size(), 1u);
  EXPECT_EQ(sign_outs[0].body, "");
  EXPECT_FALSE(fs::exists(dir / "roaming" / kAppIdentifier));
  EXPECT_FALSE(fs::exists(dir / "local" / kAppIdentifier));
}

TEST_F(Cleanup, WithoutAppdataTheXdgFolderIsRemoved) {
  auto e = env();
  e["APPDATA"] = std::nullopt;
  // This names the same folder that SetUp filled, so its removal shows the XDG variable was used
  // in place of APPDATA.
  e["XDG_DATA_HOME"] = (dir / "roaming").string();
  test::ChildProcess p({tw::test::program_path("tarnwell"), "--uninstall-cleanup"}, e);
  EXPECT_EQ(p.wait_for(60s), 0);
  EXPECT_FALSE(fs::exists(dir / "roaming" / kAppIdentifier));
  EXPECT_FALSE(fs::exists(dir / "local" / kAppIdentifier));
}

// Two real launches of the program under Xvfb: the second hands over and exits.
class SecondLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tarnwell-second-" + std::to_string(getpid()));
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "docs");
    std::ofstream(dir / "docs" / "a.pdf") << "%PDF";
    std::ofstream(dir / "docs" / "rel.pdf") << "%PDF";
    std::ofstream(dir / "docs" / "a.pdf.txt") << "x";
    // Set in the test process too, and before the socket path is worked out, so that the test and
    // its children arrive at the same path.
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    socket = single_instance_socket_path(dir / "roaming" / kAppIdentifier).value();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::map<std::string, std::optional<std::string>> env() {
    return {{"APPDATA", (dir / "roaming").string()},  {"LOCALAPPDATA", (dir / "local").string()},
            {"XDG_RUNTIME_DIR", (dir / "run").string()}, {"TW_EVENT_LOG", (dir / "events").string()},
            {"ASAN_OPTIONS", "detect_leaks=0"},        {"NO_AT_BRIDGE", "1"}};
  }
  // Reads the whole log afresh on each call, one JSON object a line. Before the first event the
  // file may not exist, which gives an empty list.
  std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir / "events");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  int count(const std::string& name) {
    int n = 0;
    for (const auto& e : events()) n += e["event"] == name;
    return n;
  }
  bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    // Asked once more after the loop, so a condition that came true during the last sleep still
    // counts.
    return done();
  }
  // The first launch is ready once its socket listens.
  bool listening() {
    // Connecting proves that a process listens; the socket file alone does not, since it outlives
    // a killed instance.
    int fd = test::connect_unix(socket);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }
  fs::path dir, socket;
};

TEST_F(SecondLaunch, HandsOverFilesAndDeepLinksAndExits) {
  test::ChildProcess first({tw::test::program_path("tarnwell")}, env());
  // Also stops waiting if the first launch has exited; the next assertion tells the two outcomes
  // apart.
  ASSERT_TRUE(wait_until([&] { return fs::exists(socket) || first.wait_for(0ms); }));
  ASSERT_FALSE(first.wait_for(0ms)) << first.stderr_text();

  // Only a.pdf and rel.pdf are existing files ending in .pdf: a.pdf.txt has another ending and
  // missing.pdf is not there. rel.pdf is a bare name, found through the docs folder passed as the
  // last argument.
  test::ChildProcess second({tw::test::program_path("tarnwell"), (dir / "docs" / "a.pdf").string(), (dir / "docs" / "a.pdf.txt").string(),
                             (dir / "docs" / "missing.pdf").string(), "rel.pdf"},
                            env(), (dir / "docs").string());
  EXPECT_EQ(second.wait_for(60s), 0) << second.stderr_text();
  ASSERT_TRUE(wait_until([&] { return count("file-opened") >= 1; })) << first.stderr_text();

  test::ChildProcess link({tw::test::program_path("tarnwell"), "tarnwell://open?x=1"}, env());
  EXPECT_EQ(link.wait_for(60s), 0);
  ASSERT_TRUE(wait_until([&] { return count("deep-link://new-url") >= 1; }));
  // Leaves time for a stray event to reach the log, so the exact count below would catch a second
  // file-opened.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count("file-opened"), 1);
  for (const auto& e : events()) {
    if (e["event"] == "deep-link://new-url") {
      EXPECT_EQ(e["payload"], nlohmann::json::array({"tarnwell://open?x=1"}));
    }
  }
  EXPECT_EQ(first.wait_for(0ms), std::nullopt);  // still running
}

TEST_F(SecondLaunch, StaleSocketOfAKilledInstanceDoesNotStopTheNextStart) {
  {
    test::ChildProcess first({tw::test::program_path("tarnwell")}, env());
    ASSERT_TRUE(wait_until([&] { return listening(); }));
    // SIGKILL cannot be handled, so the instance has no chance to remove its socket file.
    kill(first.pid(), SIGKILL);
    first.wait_for(10s);
  }
  ASSERT_TRUE(fs::exists(socket));  // left behind
  test::ChildProcess next({tw::test::program_path("tarnwell")}, env());
  // The stale file is already there, so waiting for it to exist would pass at once; only a
  // connection shows that the new instance listens.
  ASSERT_TRUE(wait_until([&] { return listening() || next.wait_for(0ms); }));
  EXPECT_EQ(next.wait_for(0ms), std::nullopt) << next.stderr_text();
  // Exit status 0 shows that the new instance also takes hand-overs through the replaced socket.
  test::ChildProcess after({tw::test::program_path("tarnwell")}, env());
  EXPECT_EQ(after.wait_for(60s), 0);
}

TEST_F(SecondLaunch, IdleClientsOnTheSocketDoNotMakeALaunchGiveUp) {
  test::ChildProcess first({tw::test::program_path("tarnwell")}, env());
  ASSERT_TRUE(wait_until([&] { return listening() || first.wait_for(0ms); }));
  ASSERT_FALSE(first.wait_for(0ms)) << first.stderr_text();
  int idle[3];
  // These connections send nothing and stay open until the end, so the second launch has to be
  // served alongside them.
  for (int& fd : idle) {
    fd = test::connect_unix(socket);
    ASSERT_GE(fd, 0);
  }
  test::ChildProcess second({tw::test::program_path("tarnwell"), (dir / "docs" / "a.pdf").string()}, env());
  EXPECT_EQ(second.wait_for(60s), 0) << second.stderr_text();
  EXPECT_EQ(second.stderr_text(), "");
  EXPECT_TRUE(wait_until([&] { return count("file-opened") >= 1; })) << first.stderr_text();
  for (int fd : idle) ::close(fd);
}

TEST_F(SecondLaunch, AnInstanceThatDoesNotTakeTheLaunchIsNotJoinedByASecondOne) {
  // Something listens on the socket and never answers: the launch fails, with one line, and opens
  // nothing.
  int deaf = test::deaf_listener(socket);
  ASSERT_GE(deaf, 0);
  test::ChildProcess launch({tw::test::program_path("tarnwell")}, env());
  EXPECT_EQ(launch.wait_for(60s), 1);
  ::close(deaf);
  EXPECT_EQ(launch.stderr_text(), "[single-instance] not started: the running instance did not take the launch\n");
  // No log file means that no event was logged at all.
  EXPECT_FALSE(fs::exists(dir / "events"));
}

TEST_F(SecondLaunch, WithoutAPrivateFolderForTheSocketNoLaunchRuns) {
  // The runtime folder and the fallback one in the cache are both open to every user.
  fs::create_directories(dir / "cache" / "tarnwell");
  // perms::all is octal 0777, the mode quoted in the refusal below.
  fs::permissions(dir / "run", fs::perms::all);
  fs::permissions(dir / "cache" / "tarnwell", fs::perms::all);
  auto unguarded = env();
  unguarded["XDG_CACHE_HOME"] = (dir / "cache").string();
  test::ChildProcess first({tw::test::program_path("tarnwell")}, unguarded);
  test::ChildProcess second({tw::test::program_path("tarnwell")}, unguarded);
  // The refusal names the cache folder, the fallback, and not the runtime folder that was turned
  // down as well.
  const std::string refusal =
      "[single-instance] not started: " + (dir / "cache" / "tarnwell").string() + " is open to other users (mode 777)\n";
  for (auto* launch : {&first, &second}) {
    auto status = launch->wait_for(60s);
    // An empty status means the launch was still running after 60 s; it must be ruled out before
    // the value is read.
    ASSERT_TRUE(status) << "a launch runs without the single-instance guard";
    EXPECT_NE(*status, 0);
    EXPECT_EQ(launch->stderr_text(), refusal);
  }
  EXPECT_FALSE(fs::exists(dir / "events"));
}

}  // namespace
}  // namespace tw
