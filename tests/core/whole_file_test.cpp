// Reading a whole file: its exact bytes, the system's text when it cannot be read, and the cap.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
  EXPECT_EQ(read_whole_file<std::string>(path), bytes);
  EXPECT_EQ(read_whole_file<std::vector<std::uint8_t>>(path), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(read_whole_file<std::string>(write("empty", "")), "");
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
  for (const auto& c : cases) EXPECT_EQ(read_whole_file<std::string>(c.path), fail(c.error)) << c.path;
}

TEST_F(WholeFile, MoreThanTheCapIsTooLarge) {
  const auto path = write("ten", "0123456789");
  EXPECT_EQ(read_whole_file<std::string>(path, 10), "0123456789");
  EXPECT_EQ(read_whole_file<std::string>(path, 9), fail("too large"));
  EXPECT_EQ(read_whole_file<std::string>(path, 0), fail("too large"));
}

}  // namespace
}  // namespace tw
