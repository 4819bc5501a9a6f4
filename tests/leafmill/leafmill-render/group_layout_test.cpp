/*
 * Checks how spans are moved into the frame of their quarter turn, laid out as one group, and how
 * the groups of a page are then sorted. The cases build on each other: first the box mapping, then
 * the layout of a single group, then the stepping over four lists of span numbers indexed by
 * quarter turn, and last the sort by top edge. Spans are named by their index in a shared table,
 * and the results are compared through those indices.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "leafmill/text/group_layout.h"

namespace leafmill::text {
namespace {

// Exact float equality is enough here because the boxes hold small whole numbers; a NaN edge would
// make a box unequal even to itself.
bool same_box(const Box& a, const Box& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// With page size 600 by 800, turn 1 takes the old y range as x and 600 - x as y: 600 - 30 = 570
// and 600 - 10 = 590. Turn 2 mirrors both axes, and turn 3 takes 800 - y as x. The edges swap on
// mirroring, so x0 and y0 stay the smaller ones.
TEST(GroupLayout, MapsBoxesIntoTheGroupFrame) {
  const Box box{10, 20, 30, 25};
  EXPECT_TRUE(same_box(to_group_frame(box, 0, 600, 800), box));
  EXPECT_TRUE(same_box(to_group_frame(box, 1, 600, 800), Box{20, 570, 25, 590}));
  EXPECT_TRUE(same_box(to_group_frame(box, 2, 600, 800), Box{570, 775, 590, 780}));
  EXPECT_TRUE(same_box(to_group_frame(box, 3, 600, 800), Box{775, 10, 780, 30}));
}

TEST(GroupLayout, LaysOutSpansAndMapsTheOrderBack) {
  // Span numbers index the page's span table; 7 and 9 are outside it and passed over.
  const std::vector<SpanView> spans = {
      {"b", {20, 5, 25, 15}}, {"x", {0, 0, 1, 1}}, {"a", {10, 5, 15, 15}}, {"c", {30, NAN, 35, 15}}};
  // The boxes run parallel to the span numbers, so the numbers outside the table need placeholder
  // boxes to keep the later ones aligned. Span 3 has a NaN top in the table but 5 in this list,
  // and the group still gets top 5.
  const GroupLayout group =
      lay_out_text_spans(spans, {0, 7, 2, 3, 9}, {spans[0].box, {}, spans[2].box, {30, 5, 35, 15}, {}}, 0, 3);
  EXPECT_EQ(group.order, (std::vector<std::uint64_t>{2, 0, 3}));
  EXPECT_EQ(group.line_index, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(group.space_before.size(), 3u);
  EXPECT_EQ(group.top, 5);
  EXPECT_EQ(group.flag, 0);
  EXPECT_EQ(group.quarter_turn, 3);

  const GroupLayout one = lay_out_text_spans(spans, {1}, {spans[1].box}, 1, 0);
  EXPECT_EQ(one.order, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(one.top, 0);

  // A group with no usable span keeps an infinite top, which places it after groups with a real
  // one.
  const GroupLayout none = lay_out_text_spans(spans, {8}, {{}}, 1, 0);
  EXPECT_TRUE(none.order.empty());
  EXPECT_EQ(none.top, INFINITY);
}

TEST(GroupLayout, StepsThroughTheOrientationGroups) {
  EXPECT_TRUE(lay_out_orientation_groups({}, 600, 800, {}).empty());

  // Upside-down text (quarter turn 2) reads from the right: in the group frame "a" comes first.
  const std::vector<SpanView> spans = {
      {"b", {490, 100, 500, 110}}, {"a", {500, 100, 510, 110}}, {"n", {100, NAN, 110, 20}},
      {"u", {100, 50, 110, 60}},   {"v", {120, 50, 130, 60}}};
  // Turn 1 has no spans and yields no layout, so four lists give three groups. In turn 2, "a" maps
  // to x from 600 - 510 = 90 and "b" to x from 100, hence the order 1, 0.
  OrientationGroups state{spans, 600, 800, {std::vector<std::uint64_t>{3, 4}, {}, {0, 1}, {2}}, 0};
  std::vector<GroupLayout> groups;
  while (auto group = next_group_layout(state)) groups.push_back(std::move(*group));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1].quarter_turn, 2);
  EXPECT_EQ(groups[1].order, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(groups[1].flag, 1);
  EXPECT_EQ(groups[2].top, INFINITY);
  // The loop above already used up the state; asking again must still give nothing.
  EXPECT_FALSE(next_group_layout(state).has_value());

  // Sorted by top: 50 (turn 0), 100 (turn 2), then the NaN-only group (turn 3).
  const auto sorted = lay_out_orientation_groups(
      spans, 600, 800, {std::vector<std::uint64_t>{2}, {}, {0, 1}, {3, 4}});
  // The span with the NaN edge is handed in under turn 0 here, so its group comes last and the
  // turns read 3, 2, 0.
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].quarter_turn, 3);
  EXPECT_EQ(sorted[1].quarter_turn, 2);
  EXPECT_EQ(sorted[2].quarter_turn, 0);
}

TEST(GroupLayout, EqualTopsKeepQuarterTurnOrder) {
  std::vector<GroupLayout> groups(4);
  const float tops[] = {7, -0.0f, 0.0f, 7};
  for (std::uint8_t t = 0; t < 4; ++t) {
    groups[t].top = tops[t];
    groups[t].quarter_turn = t;
  }
  // The fifth group has a NaN top, which breaks the ordering a plain less-than sort needs; it must
  // land at the end. The tops -0.0 and 0.0 count as equal, so turn 1 stays before turn 2, as turn
  // 0 does before turn 3 at 7.
  groups.push_back({});
  groups.back().top = NAN;
  groups.back().quarter_turn = 9;
  sort_groups_by_top(groups);
  std::vector<int> turns;
  for (const auto& g : groups) turns.push_back(g.quarter_turn);
  EXPECT_EQ(turns, (std::vector<int>{1, 2, 0, 3, 9}));
}

}  // namespace
}  // namespace leafmill::text
