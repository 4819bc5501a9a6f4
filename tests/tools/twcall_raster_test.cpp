// twcall opens a document in the data folder, wants two tiles, fetches them through the raster
// scheme, closes the session and sees the next fetch fail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "corpus/corpus_sample.hpp"
#include "json/json.hpp"
#include "support/command_calls.hpp"
#include "support/program_path.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Builds the header list up to the comma before x-ms and leaves it open, because that value can
// differ from run to run; the caller adds the last pair.
std::string headers(const char* w, const char* h) {
  // No Origin: no page may read it, so nobody is allowed to.
  return std::string(R"([["Content-Type","application/octet-stream"],)") +
         R"(["Access-Control-Expose-Headers","x-w, x-h, x-ms"],["Cache-Control","no-store"],["x-w",")" + w + R"("],["x-h",")" + h + R"("],)";
}

TEST(TwcallRaster, OpenWantFetchCloseAndFetchAgain) {
  const fs::path pdf = corpus::pdf_dir() / "pdfjs" / "sizes.pdf";
  if (!fs::exists(pdf)) GTEST_SKIP() << "no corpus";
  const fs::path dir = fs::canonical(tw::test::make_temp_dir("tw-twcall"));
  fs::create_directories(dir / "com.tarnwell.desktop");
  fs::copy_file(pdf, dir / "com.tarnwell.desktop" / "sizes.pdf");
  // The id 1 used throughout is the one the first reply must give. In a fetch address it comes
  // first, followed by the numbers of the wanted entry: [1,65536,[256,0,256,256]] is fetched as
  // 1/1/65536/256/0/256/256.
  std::ofstream(dir / "script") << "pdf_raster_open {\"path\":\"" << (dir / "com.tarnwell.desktop" / "sizes.pdf").string() << "\"}\n"
                                << R"(pdf_raster_want {"id":1,"wanted":[[1,65536,[0,0,256,256],true],[1,65536,[256,0,256,256],true]]})" "\n"
                                << "@fetch twraster://localhost/1/1/65536/0/0/256/256\n"
                                << "@fetch twraster://localhost/1/1/65536/256/0/256/256\n"
                                << "pdf_raster_close {\"id\":1}\n"
                                << "@fetch twraster://localhost/1/1/65536/0/0/256/256\n";
  const std::string command = "APPDATA='" + dir.string() + "' TW_RASTER_MACHINE=8x4 " + tw::test::program_path("twcall") + " --script '" +
                              (dir / "script").string() + "' > '" + (dir / "out").string() + "'";
  EXPECT_NE(std::system(command.c_str()), 0);  // the last fetch fails

  std::ifstream in(dir / "out");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line of output for each of the six script lines; an assertion, because the checks below
  // index into them.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"ok":{"id":1,"pages":[[612.0,792.0],[649.0,323.0],[792.0,612.0]],"threads":3}})");
  EXPECT_EQ(lines[1], R"({"ok":null})");
  for (int i : {2, 3}) {
    // rfind with position 0 tests for a prefix, which leaves the x-ms value and what follows it
    // open.
    EXPECT_EQ(lines[i].rfind(R"({"status":200,"headers":)" + headers("256", "256") + R"(["x-ms",")", 0), 0u) << lines[i];
    const auto fetched = nlohmann::json::parse(lines[i]);
    // 256 x 256 pixels at four bytes each make 262144.
    EXPECT_EQ(fetched["length"], 262144);
    // A SHA-256 digest in hexadecimal has 64 digits.
    EXPECT_EQ(fetched["sha256"].get<std::string>().size(), 64u);
  }
  EXPECT_NE(lines[2], lines[3]);
  EXPECT_EQ(lines[4], R"({"ok":null})");
  // The same address as the first fetch, now after the close: status 500, a size of 0 x 0 and a
  // 16-character message as the body.
  EXPECT_EQ(lines[5], R"({"status":500,"headers":)" + headers("0", "0") + R"(["x-ms","0"]],"length":16,"body":"no such document"})");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw
