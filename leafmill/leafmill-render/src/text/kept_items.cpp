#include "kept_items.h"

#include <cmath>

namespace leafmill::text::detail {

std::vector<std::uint8_t> overprint_keep_flags(std::span<const LayoutView> items) {
  std::vector<std::uint8_t> keep(items.size(), 1);
  for (std::size_t i = 1; i < items.size(); ++i) {
    const LayoutView& item = items[i];
    const float tol_y = item_height(item.bbox) * 0.2f;
    const float w = item.bbox.x1 - item.bbox.x0;
    const float tol_x = w > 0 ? min_ignoring_nan(tol_y, w * 0.5f) : tol_y;
    const std::size_t lowest = i >= 4 ? i - 4 : 0;
    for (std::size_t j = i; j-- > lowest;) {
      const LayoutView& earlier = items[j];
      // Positions first: they rule out nearly every pair without reading its flag or texts.
      if (std::fabs(earlier.bbox.x0 - item.bbox.x0) < tol_x && keep[j] == 1 &&
          std::fabs(earlier.bbox.y0 - item.bbox.y0) < tol_y && earlier.text == item.text) {
        keep[i] = 0;
        break;
      }
    }
  }
  return keep;
}

KeptItems keep_items(std::span<const LayoutView> items, std::span<const std::uint8_t> keep) {
  KeptItems kept;
  // Nearly every item is kept: room for all costs less than counting them first. The index
  // lists are written in place and cut to the kept count after, as growing them item by item
  // goes through a call each time.
  const std::size_t count = items.size();
  kept.input_index.resize(count);
  kept.anchor_of.resize(count);
  kept.boxes.reserve(count);
  kept.texts.reserve(count);
  kept.traits.reserve(count);
  kept.heights.reserve(count);
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (keep[i] == 0) continue;
    kept.anchor_of[n] = n;
    kept.input_index[n] = i;
    ++n;
    kept.boxes.push_back(items[i].bbox);
    kept.heights.push_back(item_height(items[i].bbox));
    kept.texts.push_back(items[i].text);
    kept.traits.push_back(text_traits(items[i].text));
  }
  kept.input_index.resize(n);
  kept.anchor_of.resize(n);
  return kept;
}

}  // namespace leafmill::text::detail
