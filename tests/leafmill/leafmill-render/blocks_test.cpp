#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "blocks.h"
#include "float_order.h"
#include "text_fixtures.h"

namespace leafmill::text::testing {
namespace {

using detail::TextLine;

TextLine row(float x0, float y0, float x1, float height = 10) {
  return {0, 1, {}, {x0, y0, x1, y0 + height}, height, x1, 0};
}

std::vector<std::vector<std::size_t>> block_lines(const std::vector<TextLine>& lines) {
  std::vector<std::vector<std::size_t>> result;
  for (const auto& block : detail::group_lines_into_blocks(lines)) result.push_back(block.lines);
  return result;
}

TEST(Blocks, GroupsLinesThatFollowDownward) {
  // Listed out of order: grouping takes them top to bottom.
  EXPECT_EQ(block_lines({row(0, 12, 100), row(0, 0, 100), row(0, 24, 100)}),
            (std::vector<std::vector<std::size_t>>{{1, 0, 2}}));
  // A gap of 1.1 line heights starts a new block.
  EXPECT_EQ(block_lines({row(0, 0, 100), row(0, 21, 100)}),
            (std::vector<std::vector<std::size_t>>{{0}, {1}}));
  EXPECT_EQ(block_lines({row(0, 0, 100), row(0, 20.9f, 100)}),
            (std::vector<std::vector<std::size_t>>{{0, 1}}));
  // Height ratios of 0.6 apart never share a block; a little less do.
  EXPECT_EQ(block_lines({row(0, 0, 100, 10), row(0, 11, 100, 25)}),
            (std::vector<std::vector<std::size_t>>{{0}, {1}}));
  EXPECT_EQ(block_lines({row(0, 0, 100, 10), row(0, 11, 100, 16)}),
            (std::vector<std::vector<std::size_t>>{{0, 1}}));
  // Lines that do not overlap horizontally form separate blocks.
  EXPECT_EQ(block_lines({row(0, 0, 100), row(200, 12, 300)}),
            (std::vector<std::vector<std::size_t>>{{0}, {1}}));
}

// Grouping as written: each line, top to bottom, joins the first block in creation order that
// passes the block tests against all blocks, with no block ever set aside.
std::vector<std::vector<std::size_t>> reference_blocks(const std::vector<TextLine>& lines) {
  std::vector<std::size_t> sorted(lines.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
    return detail::total_order_key(lines[a].bbox.y0) < detail::total_order_key(lines[b].bbox.y0);
  });
  std::vector<std::vector<std::size_t>> blocks;
  std::vector<Box> boxes;
  for (const std::size_t id : sorted) {
    const TextLine& line = lines[id];
    std::size_t b = 0;
    for (; b < blocks.size(); ++b) {
      const TextLine& last = lines[blocks[b].back()];
      const float gap = line.bbox.y0 - last.bbox.y1;
      const float overlap = std::fmin(line.bbox.x1, boxes[b].x1) - std::fmax(line.bbox.x0, boxes[b].x0);
      const float narrower = std::fmin(line.bbox.x1 - line.bbox.x0, boxes[b].x1 - boxes[b].x0);
      if (gap > -0.5f * last.height && gap < 1.1f * std::fmax(last.height, line.height) &&
          overlap > 0.3f * std::fmax(narrower, 1.0f) && std::fabs(last.height / line.height - 1.0f) < 0.6f &&
          last.stacked == line.stacked) {
        break;
      }
    }
    if (b == blocks.size()) {
      blocks.push_back({id});
      boxes.push_back(line.bbox);
      continue;
    }
    blocks[b].push_back(id);
    boxes[b] = {std::fmin(boxes[b].x0, line.bbox.x0), std::fmin(boxes[b].y0, line.bbox.y0),
                std::fmax(boxes[b].x1, line.bbox.x1), std::fmax(boxes[b].y1, line.bbox.y1)};
  }
  return blocks;
}

TEST(Blocks, GroupingMatchesTheScanOverAllBlocks) {
  std::mt19937 rng(11);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int page = 0; page < 300; ++page) {
    std::vector<TextLine> lines;
    const int count = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < count; ++i) {
      const float h = rng() % 10 == 0 ? uniform(20, 40) : uniform(6, 12);
      const float x0 = uniform(0, 200);
      TextLine line = row(x0, uniform(0, 150), x0 + uniform(5, 120), h);
      line.stacked = rng() % 12 == 0 ? 1 : 0;
      if (rng() % 50 == 0) line.bbox.y0 = NAN;
      lines.push_back(line);
    }
    EXPECT_EQ(block_lines(lines), reference_blocks(lines)) << page;
  }
}

// Lines of words at x, one every 12 units from y.
void column(Items& items, float x, float y, const std::vector<const char*>& lines) {
  for (const char* line : lines) {
    set_glyphs(items, line, x, y);
    y += 12;
  }
}

TEST(Blocks, ReadsColumnsDownThenAcross) {
  Items two_columns;
  // Rows painted across both columns, as a producer often does.
  for (int r = 0; r < 3; ++r) {
    set_glyphs(two_columns, std::string("left ") + "abc"[r], 0, 12.0f * r);
    set_glyphs(two_columns, std::string("right ") + "abc"[r], 200, 12.0f * r);
  }
  set_glyphs(two_columns, "Title over both", 100, -30);
  EXPECT_EQ(lay_out(two_columns), "Title over both\nleft a\nleft b\nleft c\nright a\nright b\nright c");

  // A block further down the left column than two and a half lines waits for the right column.
  Items far_below;
  column(far_below, 0, 0, {"one", "two"});
  column(far_below, 200, 0, {"three", "four"});
  column(far_below, 0, 60, {"five"});
  EXPECT_EQ(lay_out(far_below), "one\ntwo\nthree\nfour\nfive");

  Items near_below;
  column(near_below, 0, 0, {"one", "two"});
  column(near_below, 200, 0, {"three", "four"});
  column(near_below, 0, 40, {"five"});
  EXPECT_EQ(lay_out(near_below), "one\ntwo\nfive\nthree\nfour");
}

TEST(Blocks, StackedBlocksComeLast) {
  Items items;
  for (int r = 0; r < 4; ++r) set_glyphs(items, std::string("row") + "1234"[r] + "abcd", 0, 10.0f * r);
  set_glyphs(items, "plain text here", 0, 80);
  EXPECT_EQ(lay_out(items), "plain text here\nrow1abcd\nrow2abcd\nrow3abcd\nrow4abcd");
}

}  // namespace
}  // namespace leafmill::text::testing
