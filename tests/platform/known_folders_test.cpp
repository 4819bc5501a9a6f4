// Known folders by the XDG user-dirs rules.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/known_folders.hpp"
#include "support/command_calls.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

class KnownFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    root = tw::test::make_temp_dir("tw-folders");
    setenv("HOME", (root / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(root / "home" / ".config");
  }
  void TearDown() override {
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(root);
  }
  void write_dirs(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  fs::path root;
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(KnownFolders, ConfiguredFoldersWinOverTheUsualNames) {
  const fs::path home = root / "home";
  struct Case {
    std::string dirs;  // the contents of user-dirs.dirs; empty: no file
    std::optional<fs::path> downloads, documents;
  } cases[] = {
      {"", home / "Downloads", home / "Documents"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", home / "Fetched", home / "Documents"},
      {"  XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n", home, fs::path("/srv/docs")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home / "b", home / "Documents"},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"\nXDG_DOWNLOAD_DIR=\"relative\"\nXDG_DOWNLOAD_DIRX=\"/other\"\n",
       home / "Downloads", home / "Documents"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/d\"\nXDG_DOWNLOAD_DIR=\"/unclosed\n", home / "Downloads", home / "Documents"},
  };
  for (const auto& c : cases) {
    fs::remove(home / ".config" / "user-dirs.dirs");
    if (!c.dirs.empty()) write_dirs(home / ".config" / "user-dirs.dirs", c.dirs);
    EXPECT_EQ(known_folder(KnownFolder::Downloads), c.downloads) << c.dirs;
    EXPECT_EQ(known_folder(KnownFolder::Documents), c.documents) << c.dirs;
  }
  EXPECT_EQ(known_folder(KnownFolder::Desktop), home / "Desktop");
}

TEST_F(KnownFolders, ConfigHomeIsHonouredAndNoHomeResolvesNothing) {
  fs::create_directories(root / "cfg");
  write_dirs(root / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n");
  setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  EXPECT_EQ(known_folder(KnownFolder::Downloads), fs::path("/data/dl"));

  unsetenv("HOME");
  EXPECT_EQ(known_folder(KnownFolder::Downloads), std::nullopt);
}

}  // namespace
}  // namespace tw::platform
