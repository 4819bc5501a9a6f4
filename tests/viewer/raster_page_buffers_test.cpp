// The page buffers a session's workers keep between pages, as the page asks for pages one at a
// time: pages that grow hold no more than pages all of the largest size would.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "json/json.hpp"
#include "leafmill/pdf_from_objects.hpp"
#include "paint/spare_words.hpp"
#include "support/command_calls.hpp"
#include "viewer/raster_sessions.hpp"
#include "viewer/raster_wait.hpp"
#include "viewer/viewer_commands.hpp"
#include "viewer_test_support.hpp"

namespace tw::viewer {
namespace {

// A file of square pages of the given sides in points, each with a filled square.
std::string squares_file(const std::vector<int>& sides) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const std::string content = fmt::format("0 0 1 rg 10 10 {} 50 re f", sides[i] / 2);
    kids += fmt::format("{} 0 R ", 3 + 2 * i);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {0} {0}] /Contents {1} 0 R >>", sides[i], 4 + 2 * i));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, sides.size());
  return leafmill_test::pdf_from_objects(objects);
}

class PageBuffers : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TW_RASTER_MACHINE", "16x8", 1); }
  void TearDown() override {
    close_every_raster_session_for_test();
    unsetenv("TW_RASTER_MACHINE");
  }
  test::DataFolder data;
};

TEST_F(PageBuffers, PagesGrowingOneAtATimeHoldNoMoreThanOnePageOfTheLargestSize) {
  // 32 pages from 500 to 562 points a side, each page's buffer too small for the next, asked for
  // one at a time as a page that scrolls asks, the next once the last is taken. Whichever idle
  // worker draws the next page, the buffers kept for the others' last pages are not.
  std::vector<int> sides;
  for (int i = 0; i < 32; ++i) sides.push_back(500 + 2 * i);
  const auto path = data.app() / "growing.pdf";
  std::ofstream(path, std::ios::binary) << squares_file(sides);
  const auto opened = nlohmann::json::parse(tw::test::call_text(viewer_commands(), "pdf_raster_open", {{"path", path.string()}}).substr(3));
  const std::uint32_t id = opened["id"];
  ASSERT_GT(opened["threads"].get<int>(), 2);
  const std::size_t before = weft::kept_spare_words();
  std::size_t most_kept = 0;
  for (std::uint64_t page = 1; page <= sides.size(); ++page) {
    const auto outcome = raster_wait(id, make_want(page, 65536, std::nullopt, true, false));
    ASSERT_TRUE(outcome && std::holds_alternative<RasterReady>(*outcome)) << "page " << page;
    const std::size_t kept = weft::kept_spare_words();
    most_kept = std::max(most_kept, kept > before ? kept - before : 0);
  }
  // The surface of the largest page, with the margin drawing keeps around it.
  const std::size_t largest_page = std::size_t{562 + 32} * (562 + 32);
  EXPECT_GT(most_kept, 0u);
  EXPECT_LE(most_kept, largest_page);
}

}  // namespace
}  // namespace tw::viewer
