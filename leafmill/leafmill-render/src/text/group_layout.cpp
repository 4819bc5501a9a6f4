#include "leafmill/text/group_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "float_order.h"
#include "leafmill/text/layout.h"

namespace leafmill::text {

GroupLayout lay_out_text_spans(std::span<const SpanView> spans,
                               std::vector<std::uint64_t> span_numbers, std::vector<Box> boxes,
                               std::uint8_t flag, std::uint8_t quarter_turn,
                               const std::atomic<bool>* stop) {
  GroupLayout group;
  group.flag = flag;
  group.quarter_turn = quarter_turn;
  group.top = detail::kInfinity;
  std::vector<LayoutView> items;
  std::vector<std::uint64_t> item_spans;
  items.reserve(span_numbers.size());
  item_spans.reserve(span_numbers.size());
  for (std::size_t k = 0; k < span_numbers.size(); ++k) {
    const std::uint64_t s = span_numbers[k];
    if (s >= spans.size()) continue;
    group.top = detail::min_ignoring_nan(group.top, spans[s].box.y0);
    if (k >= boxes.size()) continue;
    items.push_back({spans[s].text, boxes[k]});
    item_spans.push_back(s);
  }
  LayoutWork work(stop);
  LayoutResult result = layout_page_text(items, work);
  for (std::uint64_t& entry : result.order) entry = item_spans[entry];
  group.order = std::move(result.order);
  group.line_index = std::move(result.line_index);
  group.space_before = std::move(result.space_before);
  return group;
}

Box to_group_frame(const Box& b, std::uint8_t quarter_turn, float w, float h) {
  switch (quarter_turn) {
    case 1:
      return {b.y0, w - b.x1, b.y1, w - b.x0};
    case 2:
      return {w - b.x1, h - b.y1, w - b.x0, h - b.y0};
    case 3:
      return {h - b.y1, b.x0, h - b.y0, b.x1};
    default:
      return b;
  }
}

std::optional<GroupLayout> next_group_layout(OrientationGroups& state) {
  while (state.next < state.groups.size()) {
    const auto turn = static_cast<std::uint8_t>(state.next++);
    std::vector<std::uint64_t> numbers = std::move(state.groups[turn]);
    state.groups[turn] = {};
    if (numbers.empty()) continue;
    std::vector<Box> boxes;
    boxes.reserve(numbers.size());
    // A number outside the span list gets a placeholder box; lay_out_text_spans passes it over.
    for (const std::uint64_t s : numbers) {
      boxes.push_back(s < state.spans.size()
                          ? to_group_frame(state.spans[s].box, turn, state.page_width,
                                           state.page_height)
                          : Box{});
    }
    return lay_out_text_spans(state.spans, std::move(numbers), std::move(boxes), 1, turn, state.stop);
  }
  return std::nullopt;
}

void sort_groups_by_top(std::vector<GroupLayout>& groups) {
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
