/*
 * Feeds hand-made text lines to the two steps that clean up a line list: dropping a line that was
 * painted twice, and joining fragments that belong to one line. The overprint tests start from
 * glyph items, cut them into lines with known sizes and recognise the survivors by their first
 * item index. The merge tests need no items, because merging works on the line's own box, height,
 * text end and stacked flag. One test goes through the whole layout instead and looks at the text
 * that comes out.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kept_fixtures.h"
#include "line_merging.h"
#include "line_overprint.h"
#include "text_fixtures.h"

namespace leafmill::text::testing {
namespace {

using detail::TextLine;

// Lines of consecutive item ranges with the given sizes; boxes are the union of their items.
std::vector<TextLine> lines_of(const detail::KeptItems& kept, const std::vector<std::size_t>& sizes) {
  std::vector<TextLine> lines;
  std::size_t first = 0;
  for (const std::size_t size : sizes) {
    // Each size must be at least 1 and the sizes together must not exceed the kept items, since
    // the first item's box is read before the size is looked at. The line takes its height from
    // that first item.
    TextLine line{first, first + size, {}, kept.boxes[first], kept.height(first), -INFINITY, 0};
    for (std::size_t p = first + 1; p < first + size; ++p) {
      line.bbox.x0 = std::fmin(line.bbox.x0, kept.boxes[p].x0);
      line.bbox.x1 = std::fmax(line.bbox.x1, kept.boxes[p].x1);
    }
    // Ending the text at the right edge of the box gives a line without a blank tail.
    line.text_right = line.bbox.x1;
    lines.push_back(line);
    first += size;
  }
  return lines;
}

std::vector<std::size_t> firsts(const std::vector<TextLine>& lines) {
  std::vector<std::size_t> result;
  for (const auto& line : lines) result.push_back(line.first);
  return result;
}

TEST(LineOverprint, DuplicateLinesAreRemoved) {
  Items items;
  set_glyphs(items, "painted", 0, 0);
  set_glyphs(items, "painted", 0.5f, 0.5f);   // the same line again, slightly offset
  set_glyphs(items, "x", 0, 30);              // a one-item line
  set_glyphs(items, "x", 0, 30);              // painted twice: kept by this step
  set_glyphs(items, "painted", 0, 300);       // the same text far down: a repeated heading
  const detail::KeptItems kept = keep_every_item(items);
  // "painted" is seven glyphs, so the lines start at items 0, 7, 14, 15 and 16. Just the one
  // starting at 7 goes.
  std::vector<TextLine> lines = lines_of(kept, {7, 7, 1, 1, 7});
  detail::remove_overprinted_lines(kept, lines);
  EXPECT_EQ(firsts(lines), (std::vector<std::size_t>{0, 14, 15, 16}));
}

// The copies lie twelve items apart because the space makes no item. The glyph check looks four
// items back and cannot see the repeat, so it takes the line check to remove it.
TEST(LineOverprint, ALinePaintedTwiceComesOutOnce) {
  Items items;
  set_glyphs(items, "painted twice", 0, 0);
  set_glyphs(items, "painted twice", 0.5f, 0.5f);
  EXPECT_EQ(lay_out(items), "painted twice");
}

TEST(LineOverprint, ComparesAtMost32EarlierCopies) {
  // Copies whose first items coincide but whose second items are all apart share one key chain;
  // the last copy matches only the first line, behind `between` others in the chain.
  for (const std::size_t between : {31u, 32u, 33u}) {
    Items items;
    for (std::size_t k = 0; k <= between + 1; ++k) {
      // The last pair returns to x = 10, the place of the very first pair, while those between
      // step on by 5 (15, 20, 25 and so on).
      const float x = k == between + 1 ? 10.0f : 10.0f + 5.0f * static_cast<float>(k);
      items.push_back(item("a", 0, 0, 5, 10));
      items.push_back(item("b", x, 0, x + 5, 10));
    }
    const detail::KeptItems kept = keep_every_item(items);
    std::vector<TextLine> lines = lines_of(kept, std::vector<std::size_t>(between + 2, 2));
    detail::remove_overprinted_lines(kept, lines);
    // With 31 lines between, the matching first line is the 32nd comparison and the last copy
    // goes: 33 lines become 32. With 32 between it would be the 33rd, so all 34 stay.
    EXPECT_EQ(lines.size(), between < 32 ? between + 1 : between + 2) << between;
  }
}

// NAN stands for "not given" and puts the text end at the box's right edge. A smaller text_right
// makes a line that ends in blanks.
TextLine line_box(std::size_t first, Box box, float text_right = NAN) {
  return {first, first + 1, {}, box, box.y1 - box.y0, std::isnan(text_right) ? box.x1 : text_right, 0};
}

struct MergeCase {
  const char* name;
  std::vector<TextLine> lines;
  std::vector<std::vector<std::size_t>> merged;  // per surviving line: its first, then merged firsts
};

// Merged ranges are listed in the order they were added, so an expected {2, 1} fixes the order of
// merging as well as the partners.
std::vector<std::vector<std::size_t>> merged_firsts(const std::vector<TextLine>& lines) {
  std::vector<std::vector<std::size_t>> result;
  for (const auto& line : lines) {
    result.push_back({line.first});
    for (const auto& range : line.extra_ranges) result.back().push_back(range.first);
  }
  return result;
}

TEST(LineMerging, FragmentsAndScripts) {
  // Same box as in the 1.1 heights case that merges, so the flag alone must keep the two apart.
  TextLine stacked = line_box(1, {61, 0, 100, 10});
  stacked.stacked = 1;
  const std::vector<MergeCase> cases = {
      {"gap of 1.1 heights merges", {line_box(0, {0, 0, 50, 10}), line_box(1, {61, 0, 100, 10})}, {{0, 1}}},
      {"gap of 1.3 heights stays apart", {line_box(0, {0, 0, 50, 10}), line_box(1, {63, 0, 100, 10})}, {{0}, {1}}},
      {"gap of 1.3 heights after wide blanks merges",
       {line_box(0, {0, 0, 50, 10}, 30), line_box(1, {63, 0, 100, 10})},
       {{0, 1}}},
      {"blank tail but a gap of 8 heights stays apart",
       {line_box(0, {0, 0, 50, 10}, 30), line_box(1, {130, 0, 160, 10})},
       {{0}, {1}}},
      {"different heights stay apart", {line_box(0, {0, 0, 50, 10}), line_box(1, {52, -3, 100, 13})}, {{0}, {1}}},
      {"different stacked values stay apart", {line_box(0, {0, 0, 50, 10}), stacked}, {{0}, {1}}},
      {"a later fragment on the left merges into the first target",
       {line_box(0, {60, 0, 100, 10}), line_box(1, {200, 50, 250, 60}), line_box(2, {0, 0, 55, 10})},
       {{0, 2}, {1}}},
      {"a footnote marker merges into the wider line", {line_box(0, {0, 0, 50, 10}), line_box(1, {51, -2, 54, 4})}, {{0, 1}}},
      {"the marker goes to the nearer of two lines",
       {line_box(0, {0, 0, 50, 10}), line_box(1, {51, -2, 54, 4}), line_box(2, {62.5f, -6.5f, 120, 3.5f})},
       {{0}, {2, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<TextLine> lines = c.lines;
    LayoutWork work;
    detail::merge_line_fragments(lines, work);
    EXPECT_EQ(merged_firsts(lines), c.merged) << c.name;
  }
}

TEST(LineMerging, MergedLinesCarryTheirRangesInMergeOrder) {
  TextLine target = line_box(0, {0, 0, 10, 10});
  TextLine middle = line_box(5, {11, 0, 20, 10});
  middle.extra_ranges = {{8, 9}};
  // merge_line changes the target alone and leaves removing the source to its caller. The source's
  // own range {5, 6} goes in before the ranges it had already collected.
  detail::merge_line(target, middle);
  EXPECT_EQ(target.extra_ranges, (std::vector<detail::ItemRange>{{5, 6}, {8, 9}}));
  EXPECT_EQ(target.bbox.x1, 20);
}

}  // namespace
}  // namespace leafmill::text::testing
