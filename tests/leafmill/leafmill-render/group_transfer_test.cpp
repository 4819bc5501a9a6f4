/*
 * Checks the steps that turn laid-out groups into one reading order and move the page's items out
 * in that order. Span numbers index tables of positions or ranks, where kNoPosition marks a span
 * without one, and the earliest value decides where a group or cover goes. The transfer cases call
 * the append step repeatedly on one output and one list of taken flags, since line numbering and
 * the guard against sending a span twice both carry over between calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "leafmill/text/group_transfer.h"

namespace leafmill::text {
namespace {

// The line and space lists are sized from order before it is moved away; after the move its size
// could no longer be relied on.
GroupLayout group_of(std::vector<std::uint64_t> order) {
  GroupLayout group;
  group.line_index.assign(order.size(), 0);
  group.space_before.assign(order.size(), 0);
  group.order = std::move(order);
  return group;
}

TEST(GroupTransfer, OrdersGroupsByEarliestPosition) {
  // Positions: span 4 at 12, span 5 at 3; span 6 has none; 99 lies beyond the table.
  std::vector<std::uint64_t> position(7, kNoPosition);
  position[4] = 12;
  position[5] = 3;
  position[1] = 3;
  std::vector<GroupLayout> groups = {group_of({4}), group_of({}), group_of({99}), group_of({6, 5}),
                                     group_of({1}), group_of({99, 4})};
  // The quarter turn serves as a tag that shows where each group stood before sorting.
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i].quarter_turn = static_cast<std::uint8_t>(i);
  order_groups_by_position(groups, position);
  std::vector<int> sequence;
  for (const auto& g : groups) sequence.push_back(g.quarter_turn);
  // The earliest positions are 12, none, none, 3, 3 and 12. Equal positions keep their input
  // order, and the groups without a position go last, also in input order.
  EXPECT_EQ(sequence, (std::vector<int>{3, 4, 0, 5, 1, 2}));
}

TEST(GroupTransfer, NumbersSpansAndOrdersCovers) {
  const std::vector<GroupLayout> groups = {group_of({3, 1}), group_of({0, 9})};
  // Numbering runs on across groups: spans 3 and 1 get 0 and 1, and span 0 of the second group
  // gets 2. Span 9 does not fit the table of five and leaves no entry.
  EXPECT_EQ(reading_positions(groups, 5), (std::vector<std::uint64_t>{2, 1, kNoPosition, 0, kNoPosition}));
  const std::vector<std::uint64_t> order = {4, 8, 2};
  const std::vector<std::uint64_t> rank = reading_ranks(order, 5);
  // Number 8 lies beyond the table but still uses up rank 1, so span 2 gets rank 2.
  EXPECT_EQ(rank, (std::vector<std::uint64_t>{kNoPosition, kNoPosition, 2, kNoPosition, 0}));

  std::vector<SpanCover> covers = {{{2}, "two", 0, 1}, {{}, "none", 0, 2}, {{0, 1}, "unranked", 0, 3},
                                   {{4, 2}, "four", 0, 4}, {{2, 7}, "two again", 0, 5}};
  // The ranks must be filled in before the sort, which reads them. They come out as 2, none, none,
  // 0 and 2; the 7 beyond the table does not spoil the last one.
  for (auto& cover : covers) cover.first_rank = earliest_position(cover.covered, rank);
  order_covers_by_rank(covers);
  std::vector<std::string> texts;
  for (const auto& cover : covers) texts.push_back(cover.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"four", "two", "two again", "none", "unranked"}));
}

TEST(GroupTransfer, AppendsItemsWithContinuingLineNumbers) {
  std::vector<std::string> sources = {"a", "b", "c", "d", "e", "f"};
  std::vector<std::uint8_t> taken(sources.size(), 0);
  // Taking moves the string out of its source, so a second take of the same slot would append a
  // moved-from string; the taken flags prevent that.
  const auto take = [&](std::vector<std::string>& items, std::uint64_t s) { items.push_back(std::move(sources[s])); };
  PageTextOutput<std::string> out;

  append_group_items(out, taken, take, std::vector<std::uint64_t>{2, 0, 1},
                     std::vector<std::uint32_t>{0, 0, 1}, std::vector<std::uint8_t>{0, 1, 0}, 3);
  EXPECT_EQ(out.items, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(out.lines, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(out.spaces, (std::vector<std::uint8_t>{0, 1, 0}));

  // Taken slots and numbers beyond the table are skipped; an all-skipped transfer changes nothing.
  append_group_items(out, taken, take, std::vector<std::uint64_t>{0, 17},
                     std::vector<std::uint32_t>{0, 1}, std::vector<std::uint8_t>{0, 0}, 2);
  EXPECT_EQ(out.lines.size(), 3u);

  // Only the common prefix of the lists is used; the same span twice goes out once.
  append_group_items(out, taken, take, std::vector<std::uint64_t>{3, 3, 4, 5},
                     std::vector<std::uint32_t>{0, 0, 1}, std::vector<std::uint8_t>{1, 1, 1, 1}, 4);
  EXPECT_EQ(out.items, (std::vector<std::string>{"c", "a", "b", "d", "e"}));
  EXPECT_EQ(out.lines, (std::vector<std::uint32_t>{0, 0, 1, 2, 3}));
  EXPECT_EQ(taken, (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(sources[5], "f");
}

TEST(GroupTransfer, LineNumbersSaturate) {
  const std::vector<int> sources = {1, 2, 3};
  std::vector<std::uint8_t> taken(sources.size(), 0);
  const auto take = [&](std::vector<int>& items, std::uint64_t s) { items.push_back(sources[s]); };
  PageTextOutput<int> out;
  out.items = {0};
  // The seeded last line is one below the 32-bit maximum, so the next transfer starts at the
  // maximum itself. Adding 5 there, or starting another transfer after it, must stay at 4294967295
  // and not wrap round to small numbers.
  out.lines = {4294967294u};
  out.spaces = {0};
  append_group_items(out, taken, take, std::vector<std::uint64_t>{0, 1}, std::vector<std::uint32_t>{0, 5},
                     std::vector<std::uint8_t>{0, 0}, 2);
  append_group_items(out, taken, take, std::vector<std::uint64_t>{2}, std::vector<std::uint32_t>{0},
                     std::vector<std::uint8_t>{0}, 1);
  EXPECT_EQ(out.lines, (std::vector<std::uint32_t>{4294967294u, 4294967295u, 4294967295u, 4294967295u}));
}

}  // namespace
}  // namespace leafmill::text
