/*
 * Converts reading orders into tables indexed by span number, and sorts groups and covers by such
 * positions. A span that no order mentions stays at kNoPosition in its table.
 */
#include "leafmill/text/group_transfer.h"

#include <algorithm>

namespace leafmill::text {

std::uint64_t earliest_position(std::span<const std::uint64_t> span_numbers,
                                std::span<const std::uint64_t> table) {
  // Also the answer for an empty list, or when no number lies inside the table.
  std::uint64_t earliest = kNoPosition;
  for (const std::uint64_t s : span_numbers) {
    if (s < table.size()) earliest = std::min(earliest, table[s]);
  }
  return earliest;
}

namespace {

// Gives the spans of `order` the positions next, next + 1, ...
void number_in_order(std::vector<std::uint64_t>& table, std::span<const std::uint64_t> order,
                     std::uint64_t& next) {
  for (const std::uint64_t s : order) {
    // A number outside the table still uses up a position, and a repeated one keeps its last. For
    // 3 spans, the order {2, 7, 0} gives the table {2, kNoPosition, 0}.
    if (s < table.size()) table[s] = next;
    ++next;
  }
}

}  // namespace

std::vector<std::uint64_t> reading_positions(std::span<const GroupLayout> groups,
                                             std::size_t span_count) {
  std::vector<std::uint64_t> table(span_count, kNoPosition);
  // Runs on across the groups: after a group of three, the next one starts at 3.
  std::uint64_t next = 0;
  for (const GroupLayout& group : groups) number_in_order(table, group.order, next);
  return table;
}

std::vector<std::uint64_t> reading_ranks(std::span<const std::uint64_t> order,
                                         std::size_t span_count) {
  std::vector<std::uint64_t> table(span_count, kNoPosition);
  std::uint64_t next = 0;
  number_in_order(table, order, next);
  return table;
}

void order_groups_by_position(std::vector<GroupLayout>& groups,
                              std::span<const std::uint64_t> reading_position) {
  std::vector<std::pair<std::uint64_t, GroupLayout>> keyed;
  keyed.reserve(groups.size());
  for (GroupLayout& group : groups) {
    // Must be read before the group is moved away below.
    const std::uint64_t key = earliest_position(group.order, reading_position);
    keyed.emplace_back(key, std::move(group));
  }
  // Compares the keys alone; groups with equal keys keep their order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = std::move(keyed[i].second);
}

void order_covers_by_rank(std::vector<SpanCover>& covers) {
  std::stable_sort(covers.begin(), covers.end(), [](const SpanCover& a, const SpanCover& b) {
    return a.first_rank < b.first_rank;
  });
}

std::uint32_t next_base_line(std::span<const std::uint32_t> lines) {
  if (lines.empty()) return 0;
  const std::uint32_t last = lines.back();
  // Stays at the maximum instead of wrapping round to 0. Lines {0, 0, 1} give 2.
  return last == std::numeric_limits<std::uint32_t>::max() ? last : last + 1;
}

}  // namespace leafmill::text
