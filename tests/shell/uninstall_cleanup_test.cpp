/*
 * Covers the clean-up run at uninstall: recognising its command line switch, deleting the
 * application folders, and signing out with the base URL saved earlier. The folder tests pass in
 * the delete function, so a failure can be staged without a folder that is really busy. The last
 * test runs the whole path: init_api writes the URL into the data folder, the in-memory copy is
 * cleared, and the clean-up must read the file before it deletes that folder. Environment
 * variables decide which folders are used and are restored after each case.
 */
#include "shell/uninstall_cleanup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "core/globals.hpp"
#include "net/tokens.hpp"
#include "shell/headless_host.hpp"
#include "stderr_capture.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The comparison is exact to the byte, so another case, an added value, a shorter word or a
// trailing space is not the switch. The first position counts as well, and an empty list is simply
// no clean-up.
TEST(UninstallCleanup, SwitchIsTheWholeArgumentInAnyPosition) {
  EXPECT_TRUE(is_uninstall_cleanup({"prog", "--uninstall-cleanup"}));
  EXPECT_TRUE(is_uninstall_cleanup({"prog", "a.pdf", "b", "--uninstall-cleanup"}));
  EXPECT_TRUE(is_uninstall_cleanup({"--uninstall-cleanup"}));
  for (const char* other : {"--Uninstall-Cleanup", "--uninstall-cleanup=1", "--uninstall-clean", "-uninstall-cleanup",
                            "--uninstall-cleanup ", "\xff--uninstall-cleanup"})
    EXPECT_FALSE(is_uninstall_cleanup({"prog", other})) << other;
  EXPECT_FALSE(is_uninstall_cleanup({}));
}

// Builds a folder to delete, app, and a separate target whose file shows whether a deletion went
// through a link.
class RemoveFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("cleanup-" + std::to_string(getpid()));
    fs::create_directories(dir / "app" / "sub");
    std::ofstream(dir / "app" / "sub" / "f") << "x";
    fs::create_directories(dir / "target");
    std::ofstream(dir / "target" / "keep") << "x";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  // Uses the error_code form, so a failure comes back as a value to report and is not thrown.
  RemoveAll real = [](const fs::path& p, std::error_code& ec) { fs::remove_all(p, ec); };
};

TEST_F(RemoveFolder, DeletesTreeAndLinksWithoutFollowingThem) {
  fs::create_directory_symlink(dir / "target", dir / "link");
  test::StderrCapture err;
  remove_app_folder(dir / "app", real);
  remove_app_folder(dir / "link", real);
  // A folder that does not exist counts as already removed, so it must leave standard error empty
  // like the other two.
  remove_app_folder(dir / "missing", real);
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(fs::exists(dir / "app"));
  // symlink_status looks at the link itself; plain exists would follow it and report on the target
  // instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::exists(dir / "target" / "keep"));
}

TEST_F(RemoveFolder, ReportsAFolderThatCannotBeDeleted) {
  // Reports the error without touching the disk, so the message can be checked in full on any
  // machine.
  RemoveAll busy = [](const fs::path&, std::error_code& ec) { ec = std::make_error_code(std::errc::device_or_resource_busy); };
  test::StderrCapture err;
  remove_app_folder(dir / "app", busy);
  EXPECT_EQ(err.text(), "[cleanup] could not remove " + (dir / "app").string() + ": Device or resource busy\n");
}

// Sets the folder variables of one kind of set-up for the test's length (absent: unset), then restores them.
class FolderEnvironment {
 public:
  explicit FolderEnvironment(const std::map<std::string, std::optional<fs::path>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // Copied before the variable is changed, because setenv may invalidate the pointer getenv
      // returned. An empty optional records that the variable was not set, which differs from
      // being set to an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  ~FolderEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The page's `init_api` records the base URL; a later clean-up signs out there and removes both folders.
TEST(UninstallCleanup, SignsOutWithTheRecordedBaseUrlOnBothKindsOfSetUp) {
  auto base = fs::temp_directory_path() / ("cleanup-signout-" + std::to_string(getpid()));
  // The second case sets both pairs of variables to different folders, so it also proves that
  // APPDATA and LOCALAPPDATA win over the XDG ones.
  struct Case {
    std::string name;
    std::map<std::string, std::optional<fs::path>> env;
    fs::path data, cache;  // the application folders of that set-up
  } cases[] = {
      {"xdg folders only",
       {{"APPDATA", std::nullopt}, {"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", base / "xdg-data"},
        {"XDG_CACHE_HOME", base / "xdg-cache"}},
       base / "xdg-data" / kAppIdentifier,
       base / "xdg-cache" / kAppIdentifier},
      {"appdata set",
       {{"APPDATA", base / "roaming"}, {"LOCALAPPDATA", base / "local"}, {"XDG_DATA_HOME", base / "xdg-data"},
        {"XDG_CACHE_HOME", base / "xdg-cache"}},
       base / "roaming" / kAppIdentifier,
       base / "local" / kAppIdentifier},
  };
  for (const auto& c : cases) {
    // A new service for each case starts with no recorded requests, so exactly one sign-out can be
    // expected below.
    test::FakeService svc;
    svc.on("POST", "/auth/sign-out", test::Reply::empty(204));
    test::use_private_credentials();
    ASSERT_TRUE(net::store_access_token("acc"));
    // Must be in place before init_api, which writes its file into the folder these variables
    // name.
    FolderEnvironment env(c.env);
    // Made by hand so that its removal can be observed; the data folder comes into being through
    // init_api.
    fs::create_directories(c.cache);
    HeadlessHost host;
    ASSERT_TRUE(host.call("init_api", {{"baseUrl", svc.base_url()}})) << c.name;
    EXPECT_TRUE(fs::exists(c.data / "api-base")) << c.name;
    set_api_base_url("");  // the clean-up runs in a process of its own: only the file tells it the URL

    run_uninstall_cleanup();
    auto sign_outs = svc.requests_to("POST", "/auth/sign-out");
    ASSERT_EQ(sign_outs.size(), 1u) << c.name;
    // The token has to be sent before it is forgotten: the request still carries it, while the
    // next check finds none stored.
    EXPECT_EQ(sign_outs[0].header("Authorization"), "Bearer acc") << c.name;
    EXPECT_EQ(net::access_token(), std::nullopt) << c.name;
    EXPECT_FALSE(fs::exists(c.data)) << c.name;
    EXPECT_FALSE(fs::exists(c.cache)) << c.name;
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace tw
