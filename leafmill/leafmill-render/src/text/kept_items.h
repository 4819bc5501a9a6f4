#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "float_order.h"
#include "leafmill/text/layout.h"
#include "unicode_text.h"

namespace leafmill::text::detail {

inline float item_height(const Box& box) { return max_ignoring_nan(box.y1 - box.y0, 0.1f); }

// The items that survive the overprint step, numbered by kept position in input order, with
// the anchor map that ties each attached combining mark to its base.
struct KeptItems {
  std::vector<std::size_t> input_index;
  std::vector<Box> boxes;
  std::vector<std::string_view> texts;
  std::vector<TextTraits> traits;
  std::vector<std::size_t> anchor_of;
  std::vector<float> heights;  // item_height of each box, asked for many times per item

  std::size_t size() const { return boxes.size(); }
  float height(std::size_t p) const { return heights[p]; }
  std::size_t anchor(std::size_t p) const { return anchor_of[p]; }
  bool is_base(std::size_t p) const { return anchor(p) == p; }
  float anchor_x(std::size_t p) const { return boxes[anchor(p)].x0; }
};

// Keep flag per input item: 0 for a glyph that repeats one of the four items before it at
// almost the same place (fake bold, shadows).
std::vector<std::uint8_t> overprint_keep_flags(std::span<const LayoutView> items);

// The kept items with their text traits and the identity anchor map.
KeptItems keep_items(std::span<const LayoutView> items, std::span<const std::uint8_t> keep);

}  // namespace leafmill::text::detail
