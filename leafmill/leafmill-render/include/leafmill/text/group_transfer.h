#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "leafmill/text/group_layout.h"

namespace leafmill::text {

inline constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();

// A record of the text device that stands for a set of recorded spans and carries its own text.
struct SpanCover {
  std::vector<std::uint64_t> covered;
  std::string text;
  std::uint64_t first_rank = kNoPosition;
  // A value of the text device's own, carried along unread.
  std::uint64_t device_value = 0;
};

// Smallest table[s] over the span numbers s inside the table; kNoPosition when none qualifies.
std::uint64_t earliest_position(std::span<const std::uint64_t> span_numbers,
                                std::span<const std::uint64_t> table);

// Tables indexed by span number, every entry kNoPosition at first. reading_positions numbers the
// spans of the groups 0, 1, 2, ... in group order and, inside a group, in its order;
// reading_ranks gives the span at position k of `order` the rank k. Numbers beyond the table are
// ignored.
std::vector<std::uint64_t> reading_positions(std::span<const GroupLayout> groups,
                                             std::size_t span_count);
std::vector<std::uint64_t> reading_ranks(std::span<const std::uint64_t> order,
                                         std::size_t span_count);

// Stable sort of the groups by their earliest reading position, ascending.
void order_groups_by_position(std::vector<GroupLayout>& groups,
                              std::span<const std::uint64_t> reading_position);

// Stable sort of the records by first_rank, ascending.
void order_covers_by_rank(std::vector<SpanCover>& covers);

// The page text being assembled: three lists kept in step.
template <class Item>
struct PageTextOutput {
  std::vector<Item> items;
  std::vector<std::uint32_t> lines;
  std::vector<std::uint8_t> spaces;
};

// Line number of the first line of the next transfer: one past the last line in the output,
// saturating.
std::uint32_t next_base_line(std::span<const std::uint32_t> lines);

// Moves the items of one laid-out group into `output`, in the group's order, with line numbers
// continuing those already in the output. append_item(items, s) appends the item of source s to
// `items` (built in place, not moved in), and s is then marked in `taken`; numbers beyond `taken`
// and sources already taken are skipped.
template <class Item, class AppendItem>
void append_group_items(PageTextOutput<Item>& output, std::vector<std::uint8_t>& taken,
                        AppendItem&& append_item, std::span<const std::uint64_t> order,
                        std::span<const std::uint32_t> line_index,
                        std::span<const std::uint8_t> space_before, std::size_t count) {
  const std::uint32_t base = next_base_line(output.lines);
  const std::size_t n = std::min({order.size(), line_index.size(), count, space_before.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t s = order[i];
    if (s >= taken.size() || taken[s] != 0) continue;
    append_item(output.items, s);
    taken[s] = 1;
    const std::uint64_t line = std::uint64_t{base} + line_index[i];
    output.lines.push_back(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(line, std::numeric_limits<std::uint32_t>::max())));
    output.spaces.push_back(space_before[i]);
  }
}

}  // namespace leafmill::text
