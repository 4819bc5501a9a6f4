#include "leafmill/text/group_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "float_order.h"
#include "leafmill/text/layout.h"

namespace leafmill::text {

namespace {

// Lays out the items, made in step with the spans `item_spans`, and maps the order back to
// span numbers.
GroupLayout lay_out_items(const std::vector<LayoutView>& items,
                          const std::vector<std::uint64_t>& item_spans, float top, std::uint8_t flag,
                          std::uint8_t quarter_turn, const std::atomic<bool>* stop) {
  GroupLayout group;
  group.flag = flag;
  group.quarter_turn = quarter_turn;
  group.top = top;
  LayoutWork work(stop);
  LayoutResult result = layout_page_text(items, work);
  for (std::uint64_t& entry : result.order) entry = item_spans[entry];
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
  std::vector<LayoutView> items;
  std::vector<std::uint64_t> item_spans;
  items.reserve(span_numbers.size());
  item_spans.reserve(span_numbers.size());
  for (std::size_t k = 0; k < span_numbers.size(); ++k) {
    const std::uint64_t s = span_numbers[k];
    if (s >= spans.size()) continue;
    top = detail::min_ignoring_nan(top, spans[s].box.y0);
    if (k >= boxes.size()) continue;
    items.push_back({spans[s].text, boxes[k]});
    item_spans.push_back(s);
  }
  return lay_out_items(items, item_spans, top, flag, quarter_turn, stop);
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
    // The items are made here, in the group's frame, rather than through a list of boxes for
    // lay_out_text_spans; numbers outside the span list are passed over as it passes them.
    std::erase_if(numbers, [&](std::uint64_t s) { return s >= state.spans.size(); });
    float top = detail::kInfinity;
    std::vector<LayoutView> items;
    items.reserve(numbers.size());
    for (const std::uint64_t s : numbers) {
      const SpanView& span = state.spans[s];
      top = detail::min_ignoring_nan(top, span.box.y0);
      items.push_back({span.text, to_group_frame(span.box, turn, state.page_width, state.page_height)});
    }
    return lay_out_items(items, numbers, top, 1, turn, state.stop);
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
