// Known folders by the XDG user-dirs rules, and what is read at the settings file's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <functional>
#include <memory>
#include <thread>

#include "platform/known_folders.hpp"
#include "support/command_calls.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// Points HOME at a temporary folder and clears XDG_CONFIG_HOME, so that lookups read
// home/.config/user-dirs.dirs below `root` and not the settings of whoever runs the tests.
class KnownFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only variables that are set get saved. TearDown clears both names first and then restores
    // the saved ones, so a variable that was unset before is unset again afterwards.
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
  // Opening the stream empties an existing file, and the temporary stream closes at the end of the
  // statement, so the next lookup sees the new text and nothing else.
  void write_dirs(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  fs::path root;
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(KnownFolders, ConfiguredFoldersWinOverTheUsualNames) {
  const fs::path home = root / "home";
  // The rows fix the parsing rules: leading blanks are allowed, the last valid line for a name
  // wins ($HOME/b over $HOME/a), and comments, relative paths and longer names such as
  // XDG_DOWNLOAD_DIRX do not count. In the last row $HOMEX is not $HOME and the other value has no
  // closing quote, so Downloads falls back to its usual name.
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
    // Removed in each round, so that a row with empty `dirs` is looked up with no file present.
    fs::remove(home / ".config" / "user-dirs.dirs");
    if (!c.dirs.empty()) write_dirs(home / ".config" / "user-dirs.dirs", c.dirs);
    EXPECT_EQ(known_folder(KnownFolder::Downloads), c.downloads) << c.dirs;
    EXPECT_EQ(known_folder(KnownFolder::Documents), c.documents) << c.dirs;
  }
  EXPECT_EQ(known_folder(KnownFolder::Desktop), home / "Desktop");
}

// The lookup on a thread of its own, so a reader that blocks fails the test instead of hanging it: after
// a while a writer opens `planted` (a FIFO's reader then sees its end) and the lookup counts as hung.
std::optional<std::optional<fs::path>> downloads_within_a_while(const fs::path& planted) {
  // Shared with the detached thread, which may still be inside the lookup after this function has
  // given up and returned.
  auto answer = std::make_shared<std::promise<std::optional<fs::path>>>();
  auto future = answer->get_future();
  std::thread([answer] { answer->set_value(known_folder(KnownFolder::Downloads)); }).detach();
  // The outer optional tells whether the lookup came back at all, the inner one is its answer.
  if (future.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return future.get();
  // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody is reading it, so this
  // step cannot hang in its turn.
  if (const int fd = ::open(planted.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  return std::nullopt;
}

TEST_F(KnownFolders, OnlyASmallRegularFileAtTheNameIsRead) {
  const fs::path home = root / "home";
  const fs::path file = home / ".config" / "user-dirs.dirs";
  const std::string line = "XDG_DOWNLOAD_DIR=\"$HOME/set\"\n";
  // Each size starts with the same valid line and truncate fills the rest with zero bytes, so only
  // the size decides: 65536 bytes are read and give home/set, 65537 are not and give
  // home/Downloads.
  auto sized = [&](std::uint64_t size) {
    write_dirs(file, line);
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
  };
  struct Case {
    const char* planted;
    std::function<void()> plant;
    fs::path downloads;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, home / "Downloads"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, home / "Downloads"},
      {"a sparse 16 GiB file", [&] { sized(std::uint64_t{16} << 30); }, home / "Downloads"},
      {"a file one byte over 64 KiB", [&] { sized((64 << 10) + 1); }, home / "Downloads"},
      {"a file of 64 KiB", [&] { sized(64 << 10); }, home / "set"},
      {"a link to a regular file", [&] {
         // A link is followed if it ends at a regular file; the link to /dev/zero above shows that
         // the kind of the target counts.
         write_dirs(root / "dotfiles", line);
         fs::create_symlink(root / "dotfiles", file);
       }, home / "set"},
  };
  for (const auto& c : cases) {
    // Removes the name itself and, for a link, not its target. Without this mkfifo and
    // create_symlink would fail on the name left by the row before.
    fs::remove(file);
    c.plant();
    EXPECT_EQ(downloads_within_a_while(file), std::optional(std::optional(c.downloads))) << c.planted;
  }
}

// The host's event loop asks as last read: it answers the last reading at once and leaves the next
// one to the blocking pool.
TEST_F(KnownFolders, AsLastReadNeverReadsOnTheCallingThread) {
  const fs::path home = root / "home";
  const fs::path file = home / ".config" / "user-dirs.dirs";
  write_dirs(file, "XDG_DOWNLOAD_DIR=\"$HOME/one\"\n");
  auto last_read = [] { return known_folder(KnownFolder::Downloads, FolderReading::AsLastRead); };
  // Asks again until the expected answer shows up or 20 seconds have passed, since the reading in
  // the background finishes at its own time. The last answer is returned, so a failure prints what
  // was found.
  auto eventually = [&](const fs::path& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (last_read() != expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return last_read();
  };
  EXPECT_EQ(last_read(), std::nullopt);  // this file was never read
  EXPECT_EQ(eventually(home / "one"), home / "one");

  write_dirs(file, "XDG_DOWNLOAD_DIR=\"$HOME/two\"\n");
  EXPECT_EQ(known_folder(KnownFolder::Documents), home / "Documents");  // a reading now, of the new text
  // The blocking lookup of Documents has just read "two", and that reading also serves Downloads.
  // The file now says "three", so the "two" below can only come from the remembered reading.
  write_dirs(file, "XDG_DOWNLOAD_DIR=\"$HOME/three\"\n");
  EXPECT_EQ(last_read(), home / "two");
  EXPECT_EQ(eventually(home / "three"), home / "three");

  fs::remove(file);
  // A FIFO without a writer would block a plain open for reading. The reading in the background
  // has to get past it, and the answer moves from "three" to the usual name.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(eventually(home / "Downloads"), home / "Downloads");
}

TEST_F(KnownFolders, ConfigHomeIsHonouredAndNoHomeResolvesNothing) {
  fs::create_directories(root / "cfg");
  write_dirs(root / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n");
  setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  EXPECT_EQ(known_folder(KnownFolder::Downloads), fs::path("/data/dl"));

  // The configured path is absolute and its file is still there, yet without HOME the lookup gives
  // nothing.
  unsetenv("HOME");
  EXPECT_EQ(known_folder(KnownFolder::Downloads), std::nullopt);
}

}  // namespace
}  // namespace tw::platform
