/*
 * Two later steps are tested on hand-made lines, without running the line builder first. For
 * reading order, `order_of` keeps every item, sets the anchor links by hand and orders one line
 * made of several index ranges; the result is the item order plus the positions where a cluster
 * moves on to its next range. For stacking, `stack` makes bare lines with no items behind them,
 * because that step looks only at the lines' own boxes, ranges and sizes.
 */
#include <gtest/gtest.h>

#include "kept_fixtures.h"
#include "line_items_order.h"
#include "stacked_lines.h"
#include "text_fixtures.h"

namespace leafmill::text::testing {
namespace {

using detail::ItemRange;
using detail::TextLine;

// `ranges` must hold at least one entry, because the first becomes the line's own range.
// `cluster_breaks` holds positions in `order`, not item indices.
struct OrderCase {
  const char* name;
  Items items;
  std::vector<ItemRange> ranges;  // the line's own range, then its merged ranges
  std::vector<std::pair<std::size_t, std::size_t>> marks;  // (mark, base) anchor links
  std::vector<std::size_t> order;
  std::vector<std::size_t> cluster_breaks;
};

detail::LineOrder order_of(const OrderCase& c) {
  detail::KeptItems kept = keep_every_item(c.items);
  // Each item starts out as its own anchor, so only the marks need a link, and it must be set
  // before the ordering reads it.
  for (const auto& [mark, base] : c.marks) kept.anchor_of[mark] = base;
  TextLine line{c.ranges[0].first, c.ranges[0].second, {c.ranges.begin() + 1, c.ranges.end()}, {}, 10, 0, 0};
  detail::LineOrderScratch scratch;
  detail::LineOrder result;
  detail::order_line_items(kept, line, scratch, result);
  return result;
}

// Identical boxes from 0 to 60, so that each overlaps all the others and also lies under the
// scripts added later at 10 and 30.
Items wide_run(std::size_t count) {
  Items items;
  for (std::size_t k = 0; k < count; ++k) items.push_back(item("w", 0, 0, 60, 10));
  return items;
}

std::vector<OrderCase> order_cases() {
  // Items sort by the left edge of their anchor, so the mark at 9 follows its base at 10. Ranges
  // that overlap by more than a quarter height are read one after the other: 7 to 10 is 3, above
  // 2.5, and gives a break at position 2, while starting at 7.5 gives exactly 2.5 and the ranges
  // interleave by x. The raised "2" overlaps by 4 but is exempt as a script. A zero-width item at
  // the same x as a letter comes after it.
  std::vector<OrderCase> cases = {
      {"right-to-left arrival with a mark before its base",
       {item("c", 20, 0, 25, 10), item("b", 10, 0, 15, 10), item("\u0301", 9, -3, 12, 1), item("a", 0, 0, 5, 10)},
       {{0, 4}}, {{2, 1}}, {3, 1, 2, 0}, {}},
      {"equal anchor x: by anchor, then by position",
       {item("x", 5, 0, 8, 10), item("y", 5, 0, 9, 10), item("\u0301", 4, -3, 7, 1)},
       {{0, 3}}, {{2, 0}}, {0, 2, 1}, {}},
      {"ranges apart read in x order",
       {item("c", 30, 0, 35, 10), item("d", 40, 0, 45, 10), item("a", 0, 0, 5, 10), item("b", 10, 0, 15, 10)},
       {{0, 2}, {2, 4}}, {}, {2, 3, 0, 1}, {}},
      {"overlapping ranges read one after the other",
       {item("a", 0, 0, 10, 10), item("b", 20, 0, 30, 10), item("x", 7, 0, 17, 10)},
       {{0, 2}, {2, 3}}, {}, {0, 1, 2}, {2}},
      {"an overlap of exactly a quarter height does not cluster",
       {item("a", 0, 0, 10, 10), item("b", 20, 0, 30, 10), item("x", 7.5f, 0, 17.5f, 10)},
       {{0, 2}, {2, 3}}, {}, {0, 2, 1}, {}},
      {"a raised script over a base does not cluster",
       {item("a", 0, 0, 10, 10), item("b", 20, 0, 30, 10), item("2", 6, -3, 10, 3)},
       {{0, 2}, {2, 3}}, {}, {0, 2, 1}, {}},
      {"zero-width items slot in by position",
       {item("a", 0, 0, 5, 10), item("b", 10, 0, 15, 10), item("c", 20, 0, 25, 10), item("|", 10, 0, 10, 10),
        item("|", 22, 0, 22, 10)},
       {{0, 3}, {3, 5}}, {}, {0, 1, 3, 2, 4}, {}},
      {"only narrow items sort by anchor",
       {item("|", 9, 0, 9, 10), item("|", 3, 0, 3, 10), item("|", 6, 0, 6.2f, 10)},
       {{0, 1}, {1, 3}}, {}, {1, 2, 0}, {}},
  };
  // Scripts over forty overlapping items of one range: checking every pair would cost more than
  // sixteen steps per item, so the budget runs out and the two ranges become one cluster.
  for (const std::size_t count : {10u, 40u}) {
    OrderCase c{count == 40 ? "spent budget makes one cluster" : "budget left: no cluster",
                wide_run(count), {{0, count}, {count, count + 2}}, {}, {}, {}};
    c.items.push_back(item("1", 10, -3, 14, 3));
    c.items.push_back(item("2", 30, -3, 34, 3));
    // The expected order is the same for both counts, since the scripts start to the right of all
    // the wide items; only the break shows whether the ranges were clustered.
    for (std::size_t p = 0; p < count + 2; ++p) c.order.push_back(p);
    if (count == 40) c.cluster_breaks = {count};
    cases.push_back(c);
  }
  return cases;
}

TEST(LineItemsOrder, OrdersRangesClustersAndZeroWidthItems) {
  for (const auto& c : order_cases()) {
    const detail::LineOrder result = order_of(c);
    EXPECT_EQ(result.order, c.order) << c.name;
    EXPECT_EQ(result.cluster_breaks, c.cluster_breaks) << c.name;
  }
}

// Lines of equal width and height that differ only in their top, with item ranges that follow on
// from each other.
std::vector<TextLine> stack(const std::vector<float>& tops, std::size_t items = 8) {
  std::vector<TextLine> lines;
  std::size_t first = 0;
  for (const float top : tops) {
    lines.push_back({first, first + items, {}, {0, top, 100, top + 10}, 10, 100, 0});
    first += items;
  }
  return lines;
}

// Takes a copy because the marking writes into the lines. Flags come back in input order, not
// sorted by height on the page.
std::vector<std::uint8_t> stacked_flags(std::vector<TextLine> lines) {
  detail::mark_stacked_lines(lines);
  std::vector<std::uint8_t> flags;
  for (const auto& line : lines) flags.push_back(line.stacked);
  return flags;
}

TEST(StackedLines, MarksRunsOfFourEqualLines) {
  EXPECT_EQ(stacked_flags(stack({0, 10, 20, 30})), (std::vector<std::uint8_t>{1, 1, 1, 1}));
  // The lines need not arrive from top to bottom, and steps of 10.4 and 9.6 still count as even.
  EXPECT_EQ(stacked_flags(stack({30, 0, 20, 10.4f})), (std::vector<std::uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(stacked_flags(stack({0, 10, 20})), (std::vector<std::uint8_t>{0, 0, 0}));
  // The step of 11 is too uneven and leaves two runs of two, both too short. In the next check the
  // same kind of step separates two runs of four, and each qualifies by itself.
  EXPECT_EQ(stacked_flags(stack({0, 10, 21, 31})), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(stacked_flags(stack({0, 10, 20, 30, 41, 51, 61, 71})),
            (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1, 1, 1}));
  // Seven items per line are too few; the default of eight is enough.
  EXPECT_EQ(stacked_flags(stack({0, 10, 20, 30}, 7)), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  std::vector<TextLine> merged = stack({0, 10, 20, 30});
  // A line merged from several ranges cannot be part of a run, and without it only one line before
  // and two after remain, so none is marked.
  merged[1].extra_ranges = {{100, 101}};
  EXPECT_EQ(stacked_flags(merged), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  std::vector<TextLine> wider = stack({0, 10, 20, 30});
  // One unit more in 100 already makes the width unequal and breaks the run in the same way.
  wider[2].bbox.x1 = 101;
  EXPECT_EQ(stacked_flags(wider), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace leafmill::text::testing
