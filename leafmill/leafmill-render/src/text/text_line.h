#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "leafmill/text/box.h"

namespace leafmill::text::detail {

using ItemRange = std::pair<std::size_t, std::size_t>;

// One line: its own contiguous run of kept positions [first, end) and the runs of lines merged
// into it, in merge order.
struct TextLine {
  std::size_t first = 0;
  std::size_t end = 0;
  std::vector<ItemRange> extra_ranges;
  Box bbox;
  float height = 0;
  // Largest right edge of a non-blank item; -infinity while there is none.
  float text_right = 0;
  std::uint8_t stacked = 0;
};

struct TextBlock {
  std::vector<std::size_t> lines;
  Box bbox;
};

inline float center_y(const Box& box) { return (box.y0 + box.y1) / 2.0f; }
inline float width_of(const Box& box) { return box.x1 - box.x0; }

}  // namespace leafmill::text::detail
