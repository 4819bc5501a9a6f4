// save_image_file: the image text, the name, free names that never touch what exists, and the real
// twcall program writing into the Downloads folder that user-dirs.dirs names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "api/media/media_fixture.hpp"
#include "core/encoding.hpp"
#include "support/program_path.hpp"
#include "support/service_commands.hpp"

namespace tw::api::test_media {
namespace {

namespace fs = std::filesystem;

// The eight signature bytes are followed by plain text, not real image chunks. The command accepts
// this, so its check rests on the signature and does not decode the picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-and-the-rest";

std::string base64_of(std::string_view bytes) {
  return base64_encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Downloads is `downloads` under the test's root, named in a user-dirs.dirs of its own.
class SaveImageTest : public MediaTest {
 protected:
  // The base set-up comes first because `root` is needed for the paths. A variable that was not
  // set is not recorded, which lets TearDown leave it unset.
  void SetUp() override {
    MediaTest::SetUp();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* v = getenv(name)) saved_env.emplace_back(name, v);
    downloads = root / "downloads";
    fs::create_directories(downloads);
    fs::create_directories(root / "config");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a command can read it.
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  void TearDown() override {
    // Both are removed first and only the recorded ones put back; otherwise a variable absent
    // before the test would keep pointing into the test's folder.
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : saved_env) setenv(name.c_str(), value.c_str(), 1);
    MediaTest::TearDown();
  }
  std::string save(const std::string& filename, const std::string& image) {
    return call("save_image_file", {{"filename", filename}, {"base64Png", image}});
  }
  // The path is quoted without escaping, which holds as long as it contains no quote, backslash or
  // control character.
  std::string saved_as(const std::string& name) const { return "ok \"" + (downloads / name).string() + "\""; }

  std::vector<std::pair<std::string, std::string>> saved_env;
  fs::path downloads;
};

TEST_F(SaveImageTest, NamesAreCleanedAndFreeNamesNeverTouchWhatExists) {
  const std::string data_url = "data:image/png;base64," + base64_of(kPng);
  // The name is trimmed and its `.PNG` ending replaced by `.png`. The next call, `Chart`,
  // therefore wants the same file and gets number 1.
  EXPECT_EQ(save(" Chart.PNG ", data_url), saved_as("Chart.png"));
  EXPECT_EQ(save("Chart", " \n" + base64_of(kPng) + "\t"), saved_as("Chart (1).png"));
  // A folder and a dangling link of a candidate's name are both taken; neither is written through.
  fs::create_directory(downloads / "Chart (2).png");
  // The link's target does not exist, so an existence check that follows links would call this
  // name free, and a plain write would create `elsewhere.png`.
  fs::create_symlink(root / "elsewhere.png", downloads / "Chart (3).png");
  EXPECT_EQ(save("Chart.png", data_url), saved_as("Chart (4).png"));
  EXPECT_FALSE(fs::exists(root / "elsewhere.png"));
  EXPECT_EQ(test::read_file(downloads / "Chart.png"), kPng);
  EXPECT_EQ(test::read_file(downloads / "Chart (4).png"), kPng);

  // The rows share one folder, so their order matters: each name that cleans to nothing falls back
  // to `graph` and takes the next number. One `.png` or `.PNG` ending is removed, but not `.Png`.
  // Slashes and `?` become `_`, and outer dots go. The long name keeps 244 bytes: with the 11 of `
  // (9999).png` that makes 255, the usual file name limit.
  const std::pair<std::string, std::string> names[] = {
      {"photo.Png", "photo.Png.png"}, {"a.png.png", "a.png.png"}, {"", "graph.png"},
      {" .. ", "graph (1).png"},      {".png", "graph (2).png"},  {"essay", "essay.png"},
      {"../up/x", "_up_x.png"},       {"r\xc3\xa9sum\xc3\xa9?", "r\xc3\xa9sum\xc3\xa9_.png"},
      {". . .", "graph (3).png"},     {".. ..", "graph (4).png"}, {". a .", " a .png"},
      {std::string(300, 'z'), std::string(244, 'z') + ".png"},  // room for " (9999).png"
  };
  for (const auto& [filename, file] : names) EXPECT_EQ(save(filename, data_url), saved_as(file)) << filename;
}

TEST_F(SaveImageTest, ImageTextThatIsNotAPngIsRefusedAndNothingIsWritten) {
  const std::string png = base64_of(kPng);
  // Offsets count from the trimmed text: in `data:` the colon, symbol 58, is at 4 even when a
  // space came first. Line breaks are trimmed only at the ends; one inside is an invalid symbol.
  // Seven signature bytes are one too few.
  const std::pair<std::string, std::string> refusals[] = {
      // The prefix is looked for before trimming, and only for PNG: decoding then stops at the colon.
      {" data:image/png;base64," + png, "err bad image data: Invalid symbol 58, offset 4."},
      {"data:image/jpeg;base64," + png, "err bad image data: Invalid symbol 58, offset 4."},
      {png.substr(0, 8) + "\n" + png.substr(8), "err bad image data: Invalid symbol 10, offset 8."},
      {base64_of("\xff\xd8\xff\xe0 a jpeg"), "err not a PNG"},
      {base64_of(kPng.substr(0, 7)), "err not a PNG"},
      {"", "err not a PNG"},
  };
  for (const auto& [image, outcome] : refusals) EXPECT_EQ(save("x", image), outcome) << image;
  EXPECT_TRUE(fs::is_empty(downloads));

  // With neither variable there is no way to find the folder. The image is valid here, so the
  // error can only come from that lookup.
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(save("x", png), "err unknown path");
}

TEST_F(SaveImageTest, AfterTheLastNumberTheOsErrorIsAnswered) {
  // Dangling links take every name (and are quick to make and remove by the ten thousand).
  ASSERT_EQ(::symlink("nowhere", (downloads / "full.png").c_str()), 0);
  // Together with the unnumbered name these take all 10,000 candidates. The error of the last
  // attempt is then answered, 17 being EEXIST on Linux.
  for (int n = 1; n <= 9999; ++n)
    ASSERT_EQ(::symlink("nowhere", (downloads / ("full (" + std::to_string(n) + ").png")).c_str()), 0);
  EXPECT_EQ(save("full", base64_of(kPng)), "err File exists (os error 17)");
}

TEST_F(SaveImageTest, TwcallSavesIntoTheDownloadsFolderUserDirsNames) {
  // The shell passes the JSON in single quotes, which works because neither the name nor base64
  // text contains one. Output goes to a file since `std::system` returns only a status, and `>`
  // empties that file on each run.
  auto run = [&] {
    std::string command = "XDG_CONFIG_HOME='" + (root / "config").string() + "' " + test::program_path("twcall") +
                          " save_image_file '{\"filename\":\" Chart.PNG \",\"base64Png\":\"data:image/png;base64," +
                          base64_of(kPng) + "\"}' > '" + (root / "out").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return test::read_file(root / "out");
  };
  EXPECT_EQ(run(), "{\"ok\":\"" + (downloads / "Chart.png").string() + "\"}\n");
  EXPECT_EQ(run(), "{\"ok\":\"" + (downloads / "Chart (1).png").string() + "\"}\n");
  // Numbering depends only on what is in the folder, so it continues across separate processes and
  // steps over this directory to 3.
  fs::create_directory(downloads / "Chart (2).png");
  EXPECT_EQ(run(), "{\"ok\":\"" + (downloads / "Chart (3).png").string() + "\"}\n");
}

}  // namespace
}  // namespace tw::api::test_media
