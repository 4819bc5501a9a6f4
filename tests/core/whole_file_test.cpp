// Reading a whole file: its exact bytes, the system's text when it cannot be read, the cap, and the
// files it refuses (a link at the last name unless asked for, anything but a regular file).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/own_files.hpp"
#include "core/whole_file.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-whole-file-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(root / name, std::ios::binary) << bytes;
    return root / name;
  }

  fs::path root;
};

TEST_F(WholeFile, ReadsEveryByteIntoEitherBufferKind) {
  // Longer than one read block, with NULs and high bytes.
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const auto path = write("data.bin", bytes);
  EXPECT_EQ(read_whole_file<std::string>(path, kMaxDataFileBytes), bytes);
  EXPECT_EQ(read_whole_file<std::vector<std::uint8_t>>(path, kMaxDataFileBytes), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(read_whole_file<std::string>(write("empty", ""), kMaxDataFileBytes), "");
}

TEST_F(WholeFile, AFileThatCannotBeReadGivesTheSystemsText) {
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {root / "missing", "No such file or directory (os error 2)"},
      // A folder opens but does not read; the reader answers rather than throwing.
      {root, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_whole_file<std::string>(c.path, kMaxDataFileBytes), fail(c.error)) << c.path;
}

TEST_F(WholeFile, LinksAreFollowedOnlyWhenAskedAndFifosAreNeverWaitedFor) {
  const auto target = write("target", "behind the link");
  fs::create_symlink(target, root / "link");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root / "fifo", root / "fifo-link");
  constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    fs::path path;
    LastName last;
    Result<std::string> read;
  } cases[] = {
      {root / "link", LastName::NoLink, fail("Too many levels of symbolic links (os error 40)")},
      {root / "link", LastName::LinkFollowed, "behind the link"},
      {root / "fifo", LastName::NoLink, fail("not a regular file")},
      {root / "fifo-link", LastName::LinkFollowed, fail("not a regular file")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_whole_file<std::string>(c.path, kAny, c.last), c.read) << c.path;
}

TEST_F(WholeFile, MoreThanTheCapIsTooLarge) {
  const auto path = write("ten", "0123456789");
  EXPECT_EQ(read_whole_file<std::string>(path, 10), "0123456789");
  EXPECT_EQ(read_whole_file<std::string>(path, 9), fail("too large"));
  EXPECT_EQ(read_whole_file<std::string>(path, 0), fail("too large"));
}

// A sparse file (truncate: no disk) costs nothing to plant; each named ceiling refuses it, and a file
// a byte over its ceiling, by its size with the ceiling's own text.
TEST_F(WholeFile, AFileOverItsCeilingIsRefusedBeforeAnythingIsRead) {
  const auto planted = write("planted.pdf", "");
  fs::resize_file(planted, std::uint64_t{64} << 30);
  for (const ReadCeiling& ceiling : {kMaxDataFileBytes, kMaxOneReplyFileBytes, kMaxViewedDocumentBytes}) {
    EXPECT_EQ(read_whole_file<std::string>(planted, ceiling), fail(std::string(ceiling.refusal)));
    const auto over = write("over", "");
    fs::resize_file(over, ceiling.max_bytes + 1);
    EXPECT_EQ(read_whole_file<std::vector<std::uint8_t>>(over, ceiling), fail(std::string(ceiling.refusal)));
  }
  EXPECT_EQ(read_whole_file<std::string>(write("eleven", "0123456789a"), ReadCeiling{10, "over ten"}), fail("over ten"));
}

// Temporary files of ours are always new files, and a file is opened as the one chosen only while
// it still is that file.
using OwnFiles = WholeFile;

TEST_F(OwnFiles, ATemporaryFileReplacesWhateverStoodAtItsName) {
  const auto outside = write("outside", "kept");
  fs::create_symlink(outside, root / "link.part");
  fs::create_symlink(root / "nowhere", root / "dangling.part");
  write("stale.part", "left over from an earlier run");
  for (const char* name : {"link.part", "dangling.part", "stale.part", "new.part"}) {
    SCOPED_TRACE(name);
    auto file = create_temporary_file(root / name);
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(::write(file->get(), "ours", 4), 4);
    *file = FileHandle();
    EXPECT_FALSE(fs::is_symlink(root / name));
    EXPECT_EQ(read_whole_file<std::string>(root / name, kMaxDataFileBytes), "ours");
  }
  EXPECT_EQ(read_whole_file<std::string>(outside, kMaxDataFileBytes), "kept");
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  fs::create_directory(root / "folder.part");
  EXPECT_EQ(create_temporary_file(root / "folder.part").error(), "Is a directory (os error 21)");
}

TEST_F(OwnFiles, TheSameFileOnlyWhileNothingReplacedOrChangedIt) {
  const auto chosen = write("chosen.pdf", "chosen bytes");
  auto opened = open_regular_file(chosen);
  ASSERT_TRUE(opened);
  const FileIdentity identity = identity_of(opened->info);
  EXPECT_TRUE(open_same_file(chosen, identity));

  const auto other = write("other", "chosen bytes");  // the same size, another file
  fs::rename(other, chosen);
  EXPECT_EQ(open_same_file(chosen, identity).error(), kFileReplaced);

  const auto secret = write("secret", "private");
  fs::remove(chosen);
  fs::create_symlink(secret, chosen);
  EXPECT_EQ(open_same_file(chosen, identity).error(), "Too many levels of symbolic links (os error 40)");
}

}  // namespace
}  // namespace tw
