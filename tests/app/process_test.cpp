// The program as a process.
#include <gtest/gtest.h>

#include <fstream>

#include "child_process.hpp"
#include "core/globals.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tarnwell-cleanup-" + std::to_string(getpid()));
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
  test::ChildProcess p({TARNWELL_BIN, "a.pdf", "--uninstall-cleanup"}, env());
  EXPECT_EQ(p.wait_for(60s), 0);
  EXPECT_EQ(p.stderr_text(), "");
  EXPECT_FALSE(fs::exists(dir / "roaming" / kAppIdentifier));
  EXPECT_FALSE(fs::exists(dir / "local" / kAppIdentifier));
  EXPECT_TRUE(fs::exists(dir / "roaming"));
}

TEST_F(Cleanup, WithoutAppdataTheXdgFolderIsRemoved) {
  auto e = env();
  e["APPDATA"] = std::nullopt;
  e["XDG_DATA_HOME"] = (dir / "roaming").string();
  test::ChildProcess p({TARNWELL_BIN, "--uninstall-cleanup"}, e);
  EXPECT_EQ(p.wait_for(60s), 0);
  EXPECT_FALSE(fs::exists(dir / "roaming" / kAppIdentifier));
  EXPECT_FALSE(fs::exists(dir / "local" / kAppIdentifier));
}

}  // namespace
}  // namespace tw
