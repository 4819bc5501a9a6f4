#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <random>

#include "blocks.h"
#include "float_order.h"
#include "text_fixtures.h"

namespace leafmill::text::testing {
namespace {

using detail::TextBlock;
using detail::TextLine;

TextLine row(float x0, float y0, float x1, float height = 10) {
  return {0, 1, {}, {x0, y0, x1, y0 + height}, height, x1, 0};
}

std::vector<std::vector<std::size_t>> block_lines(const std::vector<TextLine>& lines) {
  std::vector<std::vector<std::size_t>> result;
  LayoutWork work;
  for (const auto& block : detail::group_lines_into_blocks(lines, work)) result.push_back(block.lines);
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

// Block order as written: every selection scans all remaining blocks in their order.
std::vector<std::size_t> reference_order(const std::vector<TextLine>& lines, const std::vector<TextBlock>& blocks) {
  using detail::min_ignoring_nan;
  using detail::max_ignoring_nan;
  using detail::total_order_key;
  std::vector<std::size_t> remaining, order;
  for (std::size_t b = 0; b < blocks.size(); ++b)
    if (lines[blocks[b].lines.front()].stacked == 0) remaining.push_back(b);
  auto box = [&](std::size_t b) { return blocks[b].bbox; };
  auto first_line = [&](std::size_t b) { return lines[blocks[b].lines.front()].bbox; };
  auto last_line = [&](std::size_t b) { return lines[blocks[b].lines.back()].bbox; };
  auto across = [](const Box& a, const Box& b) { return min_ignoring_nan(a.x1, b.x1) - max_ignoring_nan(a.x0, b.x0); };
  auto down = [](const Box& a, const Box& b) { return min_ignoring_nan(a.y1, b.y1) - max_ignoring_nan(a.y0, b.y0); };
  auto tall = [](const Box& a) { return a.y1 - a.y0; };
  auto beside = [&](std::size_t c, std::size_t of) {
    return box(of).x0 + 1.0f >= box(c).x1 && down(box(c), box(of)) > 0.5f * min_ignoring_nan(tall(box(c)), tall(box(of)));
  };
  auto smallest = [&](auto accept, auto key) {
    std::optional<std::size_t> best;
    for (const std::size_t c : remaining)
      if (accept(c) && (!best || total_order_key(key(c)) < total_order_key(key(*best)))) best = c;
    return best;
  };
  auto top_of = [&](std::size_t c) { return box(c).y0; };
  std::optional<std::size_t> previous;
  while (!remaining.empty()) {
    const std::size_t top = *smallest([](std::size_t) { return true; }, top_of);
    std::size_t pick = smallest([&](std::size_t c) { return beside(c, top); }, [&](std::size_t c) { return box(c).x0; })
                           .value_or(top);
    if (previous) {
      const Box v = box(*previous);
      const float g = max_ignoring_nan(tall(last_line(*previous)), 0.1f) * 0.5f;
      const auto n = smallest(
          [&](std::size_t c) {
            const float narrower = min_ignoring_nan(box(c).x1 - box(c).x0, v.x1 - v.x0);
            return box(c).y0 >= v.y1 - g && across(box(c), v) > 0.3f * max_ignoring_nan(narrower, 1.0f);
          },
          top_of);
      bool accepted = n && box(*n).y0 - v.y1 < 5.0f * g;
      for (const std::size_t o : remaining) {
        if (!accepted) break;
        if (o == *n) continue;
        accepted = !((box(*n).y0 > box(o).y0 && across(box(o), box(*n)) > 0) || beside(o, *n) ||
                     down(first_line(o), first_line(*n)) > 0.3f * max_ignoring_nan(tall(first_line(o)), tall(first_line(*n))));
      }
      if (accepted) pick = *n;
    }
    remaining.erase(std::find(remaining.begin(), remaining.end(), pick));
    order.push_back(pick);
    previous = pick;
  }
  for (std::size_t b = 0; b < blocks.size(); ++b)
    if (lines[blocks[b].lines.front()].stacked != 0) order.push_back(b);
  return order;
}

// Blocks of one to three lines in columns, rows and scattered, touching and overlapping, with
// equal tops, zero heights, signed zeros, and now and then a non-finite or inverted box.
std::vector<TextBlock> random_blocks(std::mt19937& rng, std::vector<TextLine>& lines) {
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto grid = [&](float step, int count) { return step * static_cast<float>(rng() % count); };
  const float odd[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0f, 0.0f};
  std::vector<TextBlock> blocks;
  const int count = std::uniform_int_distribution<int>(1, 30)(rng);
  for (int b = 0; b < count; ++b) {
    TextBlock block;
    const int members = std::uniform_int_distribution<int>(1, 3)(rng);
    const float x0 = rng() % 2 ? grid(40, 6) : uniform(0, 240);
    const float h = rng() % 8 == 0 ? 0 : grid(4, 4) + 4;
    float y = rng() % 2 ? grid(6, 20) : uniform(-10, 120);
    for (int m = 0; m < members; ++m) {
      TextLine line = row(x0, y, x0 + (rng() % 4 == 0 ? uniform(0, 2) : uniform(10, 90)), h);
      if (rng() % 25 == 0) (&line.bbox.x0)[rng() % 4] = odd[rng() % 6];
      if (rng() % 40 == 0) std::swap(line.bbox.y0, line.bbox.y1);
      line.stacked = rng() % 15 == 0 ? 1 : 0;
      block.lines.push_back(lines.size());
      block.bbox = m == 0 ? line.bbox
                          : Box{std::fmin(block.bbox.x0, line.bbox.x0), std::fmin(block.bbox.y0, line.bbox.y0),
                                std::fmax(block.bbox.x1, line.bbox.x1), std::fmax(block.bbox.y1, line.bbox.y1)};
      lines.push_back(line);
      y += h + uniform(0, 4);
    }
    blocks.push_back(block);
  }
  return blocks;
}

TEST(Blocks, OrderMatchesTheScanOverAllBlocks) {
  std::mt19937 rng(5);
  int continued = 0;
  for (int page = 0; page < 4000; ++page) {
    std::vector<TextLine> lines;
    const std::vector<TextBlock> blocks = random_blocks(rng, lines);
    LayoutWork work;
    const auto got = detail::order_blocks(lines, blocks, work);
    ASSERT_EQ(got, reference_order(lines, blocks)) << page;
    for (std::size_t k = 1; k < got.size(); ++k) continued += got[k] != got[k - 1] + 1;
  }
  // The cases reach beyond reading in creation order.
  EXPECT_GT(continued, 4000);
}

// One-letter items strewn over a page 600 wide and long enough to hold `glyphs` at one density,
// on whole-unit places as a generated page sets them: nearly every item is a block of its own.
Items scattered_letters(int glyphs) {
  std::mt19937 rng(3);
  Items items;
  const int rows = glyphs / 120;
  for (int g = 0; g < glyphs; ++g) {
    const float x = static_cast<float>(rng() % 600), y = static_cast<float>(rng() % rows);
    items.push_back(item(std::string(1, static_cast<char>('a' + g % 26)), x, y, x + 0.6f, y + 1));
  }
  return items;
}

TEST(Blocks, LayoutWorkGrowsWithTheItemsNotTheirSquare) {
  const Items small = scattered_letters(5000), large = scattered_letters(20000);
  LayoutWork small_work, large_work;
  const auto small_order = layout_page_text(small, small_work).order;
  ASSERT_EQ(small_order.size(), small.size());
  ASSERT_EQ(layout_page_text(large, large_work).order.size(), large.size());
  // Four times the items at one density: four times the steps for linear work, sixteen for
  // pairwise; allow some growth of the sorted indexes.
  EXPECT_LT(large_work.steps(), 6 * small_work.steps()) << small_work.steps();
  EXPECT_LT(large_work.steps(), 2000u * large.size());
}

TEST(Blocks, LayoutStopsOnceItsRunIsStopped) {
  const Items items = scattered_letters(20000);
  const std::atomic<bool> stopped{true};
  LayoutWork work(&stopped);
  const LayoutResult result = layout_page_text(items, work);
  EXPECT_TRUE(work.stopped());
  EXPECT_TRUE(result.order.empty());
  EXPECT_TRUE(result.line_index.empty());
  // Seen at the first read of the flag, after 256 steps; each stage then returns at its next.
  EXPECT_LE(work.steps(), 300u);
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
