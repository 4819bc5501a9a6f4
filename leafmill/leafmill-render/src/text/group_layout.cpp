/*
 * Turns lists of span numbers into GroupLayouts. Both entry points build their items straight from
 * the spans and hand them to lay_out_items, which runs the layout and keeps the span numbers in
 * its order. next_group_layout takes one orientation group per call out of the shared state, and
 * lay_out_orientation_groups calls it until nothing is left, then sorts the results by top.
 */
#include "leafmill/text/group_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "float_order.h"
#include "kept_layout.h"
#include "leafmill/text/layout.h"

namespace leafmill::text {

namespace {

// Lays out the kept items, numbered by their span numbers.
GroupLayout lay_out_items(detail::KeptItems kept, float top, std::uint8_t flag,
                          std::uint8_t quarter_turn, const std::atomic<bool>* stop) {
  GroupLayout group;
  group.flag = flag;
  group.quarter_turn = quarter_turn;
  group.top = top;
  LayoutWork work(stop);
  // A stopped layout comes back empty, so the group then has no order, while its flag, turn and
  // top are still set.
  LayoutResult result = detail::lay_out_kept_items(std::move(kept), work);
  group.order = std::move(result.order);
  group.line_index = std::move(result.line_index);
  group.space_before = std::move(result.space_before);
  return group;
}

}  // namespace

GroupLayout lay_out_text_spans(std::span<const SpanView> spans,
                               std::vector<std::uint64_t> span_numbers, std::vector<Box> boxes,
                               std::uint8_t flag, std::uint8_t quarter_turn,
                               const std::atomic<bool>* stop) {
  float top = detail::kInfinity;
  std::vector<std::size_t> boxed;  // positions in span_numbers of the spans laid out: those with a box
  boxed.reserve(span_numbers.size());
  for (std::size_t k = 0; k < span_numbers.size(); ++k) {
    const std::uint64_t s = span_numbers[k];
    if (s >= spans.size()) continue;
    top = detail::min_ignoring_nan(top, spans[s].box.y0);
    // A span without a box counts towards the top but is not laid out. With 5 spans, numbers {4,
    // 9, 2} and two boxes, 9 is skipped, 2 only affects the top, and boxed is {0}.
    if (k < boxes.size()) boxed.push_back(k);
  }
  detail::KeptItems kept = detail::keep_items(boxed.size(), [&](std::size_t i) {
    const std::size_t k = boxed[i];
    return detail::NumberedView{{spans[span_numbers[k]].text, boxes[k]}, span_numbers[k]};
  });
  return lay_out_items(std::move(kept), top, flag, quarter_turn, stop);
}

std::optional<GroupLayout> next_group_layout(OrientationGroups& state) {
  while (state.next < state.groups.size()) {
    const auto turn = static_cast<std::uint8_t>(state.next++);
    std::vector<std::uint64_t> numbers = std::move(state.groups[turn]);
    state.groups[turn] = {};
    // Only a group empty from the start is passed over; one whose numbers all fall outside the
    // span list still yields a layout, with an empty order and an infinite top.
    if (numbers.empty()) continue;
    // The items are made here, in the group's frame, straight from the spans; numbers outside
    // the span list are passed over as lay_out_text_spans passes them.
    std::erase_if(numbers, [&](std::uint64_t s) { return s >= state.spans.size(); });
    float top = detail::kInfinity;
    detail::KeptItems kept = detail::keep_items(numbers.size(), [&](std::size_t i) {
      const SpanView& span = state.spans[numbers[i]];
      // Taken from the page-space box, before the turn into the group's frame, so that tops of
      // different groups can be compared. The lambda must have run for all items before top is
      // read.
      top = detail::min_ignoring_nan(top, span.box.y0);
      return detail::NumberedView{
          {span.text, to_group_frame(span.box, turn, state.page_width, state.page_height)}, numbers[i]};
    });
    return lay_out_items(std::move(kept), top, 1, turn, state.stop);
  }
  return std::nullopt;
}

void sort_groups_by_top(std::vector<GroupLayout>& groups) {
  // The key gives even a NaN a fixed place, where a plain < would break the ordering the sort
  // requires. Equal tops keep their turn order.
  std::stable_sort(groups.begin(), groups.end(), [](const GroupLayout& a, const GroupLayout& b) {
    return detail::total_order_key(a.top) < detail::total_order_key(b.top);
  });
}

std::vector<GroupLayout> lay_out_orientation_groups(
    std::span<const SpanView> spans, float page_width, float page_height,
    std::array<std::vector<std::uint64_t>, 4> groups, const std::atomic<bool>* stop) {
  OrientationGroups state{spans, page_width, page_height, std::move(groups), 0, stop};
  std::vector<GroupLayout> laid_out;
  while (auto group = next_group_layout(state)) laid_out.push_back(std::move(*group));
  sort_groups_by_top(laid_out);
  return laid_out;
}

}  // namespace leafmill::text
