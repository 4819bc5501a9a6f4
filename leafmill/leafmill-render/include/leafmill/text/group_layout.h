#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "leafmill/text/box.h"

namespace leafmill::text {

// What the layout reads of one recorded span of the page text device: its text and its box in
// the page text frame (x0, y0, x1, y1; y grows downward). The device keeps one per span number
// (the index in its span table); the views must outlive the calls that read them.
struct SpanView {
  std::string_view text;
  Box box;
};

// One laid-out group: the layout result with `order` mapped back to span numbers.
struct GroupLayout {
  std::vector<std::uint64_t> order;
  std::vector<std::uint32_t> line_index;
  std::vector<std::uint8_t> space_before;
  // Smallest page-frame y0 among the group's spans (NaN ignored); +infinity when there is none.
  float top = 0;
  // 1 for an orientation group, 0 for a slanted group.
  std::uint8_t flag = 0;
  std::uint8_t quarter_turn = 0;
};

// Builds one LayoutView per span number that lies inside `spans` (paired in step with `boxes`,
// which hold the spans' boxes in the group's frame), lays them out and maps the order back to
// span numbers. Span numbers outside `spans`, or without a box, are passed over. A raised `stop`
// (the page run's cancel flag) ends the layout early with an empty order.
GroupLayout lay_out_text_spans(std::span<const SpanView> spans,
                               std::vector<std::uint64_t> span_numbers, std::vector<Box> boxes,
                               std::uint8_t flag, std::uint8_t quarter_turn,
                               const std::atomic<bool>* stop = nullptr);

// Maps a page-frame box into the upright frame of quarter turn `quarter_turn` (0 to 3) on a page
// of width `page_width` and height `page_height`.
// Inline: every span of an orientation group passes through it.
inline Box to_group_frame(const Box& b, std::uint8_t quarter_turn, float page_width,
                          float page_height) {
  const float w = page_width, h = page_height;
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

// The four orientation groups of one page, consumed one by one by next_group_layout.
struct OrientationGroups {
  std::span<const SpanView> spans;
  float page_width = 0;
  float page_height = 0;
  // groups[t] holds the span numbers of quarter turn t, in the producer's order.
  std::array<std::vector<std::uint64_t>, 4> groups;
  std::size_t next = 0;
  const std::atomic<bool>* stop = nullptr;  // passed to each group's layout
};

// Lays out the next non-empty group; nothing when no group is left.
std::optional<GroupLayout> next_group_layout(OrientationGroups& state);

// Stable sort by `top`, ascending in the IEEE total order (equal tops keep their order).
void sort_groups_by_top(std::vector<GroupLayout>& groups);

// Drains next_group_layout and returns the group layouts sorted by `top`.
std::vector<GroupLayout> lay_out_orientation_groups(
    std::span<const SpanView> spans, float page_width, float page_height,
    std::array<std::vector<std::uint64_t>, 4> groups, const std::atomic<bool>* stop = nullptr);

}  // namespace leafmill::text
