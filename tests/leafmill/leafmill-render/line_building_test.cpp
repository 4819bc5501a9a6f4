/*
 * Small hand-made item boxes go through the keeping step and then the line builder, and the tests
 * check where one line ends and the next begins. `build` runs both steps in that order and holds
 * on to both results, since lines are index ranges into the kept items and anchors live with those
 * items. Most boxes are 10 high, so distances read easily as multiples of the height, and a
 * smaller y is higher on the page. The last test skips the pipeline and checks the superscript and
 * subscript rule by itself.
 */
#include <gtest/gtest.h>

#include "kept_items.h"
#include "line_building.h"
#include "line_geometry.h"
#include "text_fixtures.h"

namespace leafmill::text::testing {
namespace {

using detail::ItemRange;

// The line ranges mean nothing without `kept`, so the two travel together.
struct Built {
  detail::KeptItems kept;
  std::vector<detail::TextLine> lines;
};

Built build(const Items& items) {
  Built built{detail::keep_items(views_of(items)), {}};
  built.lines = detail::build_lines(built.kept);
  return built;
}

// Ranges are half open: {0, 3} stands for items 0, 1 and 2.
std::vector<ItemRange> ranges_of(const Built& built) {
  std::vector<ItemRange> ranges;
  for (const auto& line : built.lines) ranges.emplace_back(line.first, line.end);
  return ranges;
}

// Five narrow glyphs, 3.5 apart, that span less than two heights.
void narrow_run(Items& items, std::string_view letters, float x) {
  // The fifth glyph starts at 14 and ends at 17, under the 20 of two heights. Returning to the
  // start is therefore too short a jump to split the line, and only the check for repeated text
  // can do it.
  for (const char letter : letters) {
    items.push_back(item(std::string(1, letter), x, 0, x + 3, 10));
    x += 3.5f;
  }
}

struct LineCase {
  const char* name;
  Items items;
  std::vector<ItemRange> lines;
};

TEST(LineBuilding, SplitsAndJoins) {
  Items narrow_twice;
  narrow_run(narrow_twice, "abcde", 0);
  narrow_run(narrow_twice, "abcde", 0);
  // Only "a" and "b" come again at their old places before the text differs, which is too little
  // to count as the line being painted twice.
  Items short_repeat;
  narrow_run(short_repeat, "abcde", 0);
  narrow_run(short_repeat, "abxyz", 0);
  // The jump back is measured between left edges: from 36 to 15 is 21 and splits, from 36 to 17 is
  // 19 and joins, against a limit of 20. The forward cases measure the gap from right edge to left
  // edge, 25 and 35, with the limit in between.
  const std::vector<LineCase> cases = {
      {"letters side by side", {item("a", 0, 0, 5, 10), item("b", 6, 0, 11, 10), item("c", 12, 0, 17, 10)}, {{0, 3}}},
      {"a jump back of more than two heights starts a line",
       {item("a", 30, 0, 35, 10), item("b", 36, 0, 41, 10), item("c", 15, 0, 20, 10)},
       {{0, 2}, {2, 3}}},
      {"a jump back of less than two heights joins",
       {item("a", 30, 0, 35, 10), item("b", 36, 0, 41, 10), item("c", 17, 0, 22, 10)},
       {{0, 3}}},
      {"aligned two and a half heights on joins", {item("a", 0, 0, 5, 10), item("b", 30, 0, 35, 10)}, {{0, 2}}},
      {"aligned three and a half heights on splits", {item("a", 0, 0, 5, 10), item("b", 40, 0, 45, 10)}, {{0, 1}, {1, 2}}},
      {"a different row starts a line", {item("a", 0, 0, 5, 10), item("b", 6, 12, 11, 22)}, {{0, 1}, {1, 2}}},
      {"a line painted again from its start splits", narrow_twice, {{0, 5}, {5, 10}}},
      {"a repeat of two items does not split", short_repeat, {{0, 10}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ranges_of(build(c.items)), c.lines) << c.name;
}

TEST(LineBuilding, CombiningMarksTakeTheirBaseAsAnchor) {
  // e, a combining acute above it, then a combining diaeresis above that.
  const Built latin = build({item("e", 0, 0, 5, 10), item("\u0301", 1, -3, 4, 1),
                             item("\u0308", 1, -6, 4, -2), item("x", 6, 0, 11, 10)});
  EXPECT_EQ(ranges_of(latin), (std::vector<ItemRange>{{0, 4}}));
  // The second mark points at the letter, not at the first mark, so stacked marks share one base.
  EXPECT_EQ(latin.kept.anchor_of, (std::vector<std::size_t>{0, 0, 0, 3}));

  // Over a Hebrew letter the same mark is judged by position alone: it is too high for the line.
  const Built hebrew = build({item("ש", 0, 0, 5, 10), item("\u0301", 1, -3, 4, 1)});
  EXPECT_EQ(ranges_of(hebrew), (std::vector<ItemRange>{{0, 1}, {1, 2}}));
  EXPECT_EQ(hebrew.kept.anchor_of, (std::vector<std::size_t>{0, 1}));

  // Marks never attach to a blank base.
  const Built blank = build({item(" ", 0, 0, 5, 10), item("\u0301", 1, 4, 4, 8)});
  // An item that is its own anchor has no base. The mark sits within the row of the blank, so its
  // height is not what keeps it apart.
  EXPECT_EQ(blank.kept.anchor_of, (std::vector<std::size_t>{0, 1}));
}

TEST(LineBuilding, ScriptsKeepTheLineExtent) {
  // A superscript two after a letter joins; the line keeps the letter's top and bottom.
  const Built superscript = build({item("x", 0, 0, 5, 10), item("2", 5.5f, -1, 8.5f, 5)});
  ASSERT_EQ(superscript.lines.size(), 1u);
  // The digit reaches up to -1, but the top stays at 0; otherwise each script would stretch the
  // line and skew the comparisons with later items.
  EXPECT_EQ(superscript.lines[0].bbox.y0, 0);
  EXPECT_EQ(superscript.lines[0].bbox.y1, 10);
  EXPECT_EQ(superscript.lines[0].height, 10);

  // A line that starts with a superscript takes the normal text's extent.
  const Built leading = build({item("2", 0, -1, 3, 5), item("x", 3.5f, 0, 8.5f, 10)});
  ASSERT_EQ(leading.lines.size(), 1u);
  // The digit came first with -1 to 5, so the letter has to replace that extent rather than be
  // merged into it.
  EXPECT_EQ(leading.lines[0].bbox.y0, 0);
  EXPECT_EQ(leading.lines[0].bbox.y1, 10);

  // A subscript joins too.
  const Built subscript = build({item("H", 0, 0, 6, 10), item("2", 6.5f, 5, 9.5f, 12)});
  EXPECT_EQ(subscript.lines.size(), 1u);
}

TEST(LineBuilding, ScriptTestTable) {
  const detail::TextLine base{0, 1, {}, {0, 0, 10, 10}, 10, 10, 0};
  struct Case {
    const char* name;
    Box script;
    bool expected;
  };
  // A script must stick out past the base's top or bottom and still overlap it enough: 5 to 12
  // passes, 9 to 16 overlaps by just 1 and fails, and -8 to -2 does not touch it. The size has
  // bounds too, since 3 high is too small and 35 wide is too wide.
  const std::vector<Case> cases = {
      {"raised", {10, -1, 14, 5}, true},
      {"too small", {10, 1, 13, 4}, false},
      {"too wide", {10, -1, 45, 5}, false},
      {"level with the base", {10, 2, 14, 8}, false},
      {"lowered", {10, 5, 14, 12}, true},
      {"lowered too far", {10, 9, 14, 16}, false},
      {"raised too far", {10, -8, 14, -2}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::is_script_of(c.script, detail::item_height(c.script), base.bbox, base.height),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace leafmill::text::testing
