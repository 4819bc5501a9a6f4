/*
 * Runs the complete page layout on small pages and checks its result, three arrays of equal
 * length: input indices in reading order, the output line of each, and whether a space goes before
 * it. Items dropped as overprints are missing from the order, so the indices can have gaps. Fixed
 * pages pin single rules through the order or the rendered text. Random pages are checked against
 * a plain rewrite of the overprint rule and against what must hold for any page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "kept_items.h"
#include "text_fixtures.h"

namespace leafmill::text::testing {
namespace {

TEST(PageLayout, EmptyAndSingleItem) {
  const LayoutResult empty = layout_page_text({});
  EXPECT_TRUE(empty.order.empty() && empty.line_index.empty() && empty.space_before.empty());

  const LayoutResult one = layout_page_text(Items{item("a", 0, 0, 5, 10)});
  EXPECT_EQ(one.order, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(one.line_index, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(one.space_before, (std::vector<std::uint8_t>{0}));
}

// The expected order holds indices into items; an index missing from it is a dropped overprint.
struct OverprintCase {
  const char* name;
  Items items;
  std::vector<std::uint64_t> order;
};

TEST(PageLayout, OverprintedGlyphsAreDropped) {
  // For a box 6 wide and 10 tall both tolerances are 2: a fifth of the height, and for x no more
  // than half the width, here 3. A copy 1 to the right is dropped and one 3 to the right stays. A
  // bar of zero width also gets 2 for x, so an offset of 1.5 is dropped and 2.5 is kept.
  const std::vector<OverprintCase> cases = {
      {"painted three times keeps the first",
       {item("A", 0, 0, 6, 10), item("A", 0.5f, 0.3f, 6.5f, 10.3f), item("A", 1, 0.1f, 7, 10.1f)},
       {0}},
      {"a repeat five items later survives",
       {item("A", 0, 0, 6, 10), item("b", 7, 0, 13, 10), item("c", 14, 0, 20, 10),
        item("d", 21, 0, 27, 10), item("e", 28, 0, 34, 10), item("A", 0, 0, 6, 10)},
       // The late copy jumps back left and starts a line of its own, merged back as a sub-line.
       {0, 1, 2, 3, 4, 5}},
      {"a repeat five items later survives though one between them was dropped",
       // The first A is still among the last four kept, but five inputs back.
       {item("A", 0, 0, 6, 10), item("b", 7, 0, 13, 10), item("b", 7, 0, 13, 10),
        item("c", 14, 0, 20, 10), item("d", 21, 0, 27, 10), item("A", 0, 0, 6, 10)},
       {0, 1, 3, 4, 5}},
      {"offset by half the width keeps both",
       {item("o", 0, 0, 6, 10), item("o", 3, 0, 9, 10)},
       {0, 1}},
      {"different texts are both kept",
       {item("o", 0, 0, 6, 10), item("c", 0, 0, 6, 10)},
       {0, 1}},
      {"zero width uses the vertical tolerance for x",
       {item("|", 10, 0, 10, 10), item("|", 11.5f, 0, 11.5f, 10)},
       {0}},
      {"zero width beyond the vertical tolerance is kept",
       {item("|", 10, 0, 10, 10), item("|", 12.5f, 0, 12.5f, 10)},
       {0, 1}},
      {"a dropped glyph does not hide a later copy",
       // The third copy is compared with the first (still kept), not with the dropped second.
       {item("A", 0, 0, 6, 10), item("A", 1.5f, 0, 7.5f, 10), item("A", 3, 0, 9, 10)},
       {0, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout_page_text(c.items).order, c.order) << c.name;
  }
}

TEST(PageLayout, ListNumberJoinsItsHeadingOnOneOutputLine) {
  Items items;
  set_words(items, "1.", 0, 0);
  set_words(items, "Introduction", 50, 0);
  const LayoutResult result = layout_page_text(items);
  EXPECT_EQ(render(items, result), "1. Introduction");
  EXPECT_EQ(result.line_index, (std::vector<std::uint32_t>{0, 0}));

}

TEST(PageLayout, FarApartOrRightToLeftBlocksAreNotJoined) {
  Items far;
  set_words(far, "1.", 0, 0);
  // Twice the distance at which the number and its heading were joined in the test above.
  set_words(far, "Heading", 100, 0);
  EXPECT_EQ(lay_out(far), "1.\nHeading");

  Items hebrew;
  set_words(hebrew, "1.", 0, 0);
  // Starts at 50 like the heading that does join, so the difference lies in the writing direction.
  set_words(hebrew, "שלום", 50, 0);
  EXPECT_EQ(lay_out(hebrew), "1.\nשלום");
}

TEST(PageLayout, HyphenatedWordStaysSplit) {
  Items items;
  set_glyphs(items, "an exam-", 0, 0);
  set_glyphs(items, "ple follows", 0, 12);
  // The layout orders items and does not rewrite their text, so both the hyphen and the line break
  // remain.
  EXPECT_EQ(lay_out(items), "an exam-\nple follows");
}

TEST(PageLayout, LineNumbersCountOutputLines) {
  Items items;
  std::vector<std::uint32_t> lines;
  for (std::uint32_t row = 0; row < 5; ++row) {
    set_glyphs(items, "ab cd", 0, 12.0f * static_cast<float>(row));
    // The space in "ab cd" makes no item, so each row adds four line numbers. The rendered space
    // comes from space_before.
    lines.insert(lines.end(), 4, row);
  }
  const LayoutResult result = layout_page_text(items);
  EXPECT_EQ(result.line_index, lines);
  EXPECT_EQ(render(items, result), "ab cd\nab cd\nab cd\nab cd\nab cd");
}

// The items that survive the overprint step, found the plain way: an item goes when it repeats,
// at almost the same place, one of the four items before it that itself stayed.
std::vector<std::uint64_t> items_not_overprinted(const Items& items) {
  std::vector<std::uint8_t> keep(items.size(), 1);
  std::vector<std::uint64_t> kept;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Box& box = items[i].bbox;
    const float tol_y = detail::item_height(box) * 0.2f;
    const float w = box.x1 - box.x0;
    // A width that is zero, negative or NaN fails the test and falls back to the vertical
    // tolerance.
    const float tol_x = w > 0 ? detail::min_ignoring_nan(tol_y, w * 0.5f) : tol_y;
    // The window is four input positions, counting dropped items too, so a dropped neighbour does
    // not let the search reach further back.
    for (std::size_t j = i >= 4 ? i - 4 : 0; j < i && keep[i] == 1; ++j) {
      const Box& earlier = items[j].bbox;
      // The strict comparisons keep an item when a tolerance is 0 or a coordinate is NaN, as
      // neither can be less. Infinite edges at the same place differ by NaN and do not match
      // either.
      if (keep[j] == 1 && std::fabs(earlier.x0 - box.x0) < tol_x &&
          std::fabs(earlier.y0 - box.y0) < tol_y && items[j].text == items[i].text) {
        keep[i] = 0;
      }
    }
    if (keep[i] == 1) kept.push_back(i);
  }
  return kept;
}

// Random pages mixing scripts, marks, blanks, overprints and non-finite boxes: the result must
// list each item that survives the overprint step exactly once and number lines in order.
TEST(PageLayout, RandomPagesKeepTheResultConsistent) {
  const std::vector<std::string> texts = {"a", "b", "Wort", " ", "", "\u0301", "ש", "ב", "\u05B8", "ع",
                                          "١", "7", "3.5", "%", ".", "中", "\u0E31", "-", "x y"};
  const std::vector<float> odd = {NAN, INFINITY, -INFINITY, 3e38f, -0.0f};
  // One generator serves all pages, so repeating a failing page means running the pages before it
  // as well.
  std::mt19937 rng(7);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int page = 0; page < 400; ++page) {
    Items items;
    const int count = std::uniform_int_distribution<int>(1, 60)(rng);
    for (int i = 0; i < count; ++i) {
      const float x = uniform(0, 120);
      // Five rows 12 apart with a shift of up to 2 either way, and heights up to 14, so
      // neighbouring rows can overlap.
      const float y = 12.0f * static_cast<float>(std::uniform_int_distribution<int>(0, 4)(rng)) + uniform(-2, 2);
      const float h = uniform(0, 14);
      Box box{x, y, x + uniform(0, 12), y + h};
      // About one box in 41 gets one odd coordinate.
      if (std::uniform_int_distribution<int>(0, 40)(rng) == 0) {
        float* coords[] = {&box.x0, &box.y0, &box.x1, &box.y1};
        *coords[rng() % 4] = odd[rng() % odd.size()];
      }
      // Reusing an earlier box gives the overprint step something to find; the item is a repeat
      // when the randomly chosen text agrees too.
      if (i > 0 && rng() % 8 == 0) box = items[rng() % items.size()].bbox;
      items.push_back({texts[rng() % texts.size()], box});
    }
    const LayoutResult result = layout_page_text(items);
    ASSERT_EQ(result.line_index.size(), result.order.size());
    ASSERT_EQ(result.space_before.size(), result.order.size());
    std::vector<std::uint64_t> sorted = result.order;
    // Sorting takes the reading order out of the comparison. An item that is lost, listed twice or
    // wrongly dropped still shows.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, items_not_overprinted(items)) << page;
    EXPECT_TRUE(std::is_sorted(result.line_index.begin(), result.line_index.end())) << page;
    // front() is allowed here: a page has at least one item, and the first has nothing before it
    // that it could repeat.
    EXPECT_EQ(result.line_index.front(), 0u) << page;
    EXPECT_EQ(result.space_before.front(), 0) << page;
  }
}

}  // namespace
}  // namespace leafmill::text::testing
