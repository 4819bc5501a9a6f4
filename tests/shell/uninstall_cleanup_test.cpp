#include "shell/uninstall_cleanup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "stderr_capture.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(UninstallCleanup, SwitchIsTheWholeArgumentInAnyPosition) {
  EXPECT_TRUE(is_uninstall_cleanup({"prog", "--uninstall-cleanup"}));
  EXPECT_TRUE(is_uninstall_cleanup({"prog", "a.pdf", "b", "--uninstall-cleanup"}));
  EXPECT_TRUE(is_uninstall_cleanup({"--uninstall-cleanup"}));
  for (const char* other : {"--Uninstall-Cleanup", "--uninstall-cleanup=1", "--uninstall-clean", "-uninstall-cleanup",
                            "--uninstall-cleanup ", "\xff--uninstall-cleanup"})
    EXPECT_FALSE(is_uninstall_cleanup({"prog", other})) << other;
  EXPECT_FALSE(is_uninstall_cleanup({}));
}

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
  RemoveAll real = [](const fs::path& p, std::error_code& ec) { fs::remove_all(p, ec); };
};

TEST_F(RemoveFolder, DeletesTreeAndLinksWithoutFollowingThem) {
  fs::create_directory_symlink(dir / "target", dir / "link");
  test::StderrCapture err;
  remove_app_folder(dir / "app", real);
  remove_app_folder(dir / "link", real);
  remove_app_folder(dir / "missing", real);
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(fs::exists(dir / "app"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::exists(dir / "target" / "keep"));
}

TEST_F(RemoveFolder, ReportsAFolderThatCannotBeDeleted) {
  RemoveAll busy = [](const fs::path&, std::error_code& ec) { ec = std::make_error_code(std::errc::device_or_resource_busy); };
  test::StderrCapture err;
  remove_app_folder(dir / "app", busy);
  EXPECT_EQ(err.text(), "[cleanup] could not remove " + (dir / "app").string() + ": Device or resource busy\n");
}

}  // namespace
}  // namespace tw
