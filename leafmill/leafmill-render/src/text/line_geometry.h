#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "float_order.h"
#include "kept_items.h"
#include "text_line.h"

namespace leafmill::text::detail {

// Inline: every item of a page meets these, most of them several times.

// Whether box `s` (height hs) sits at a superscript or subscript position against box `b`
// (height hb): the position part of is_script_of.
inline bool script_position_ok(const Box& s, float hs, const Box& b, float hb) {
  const float cs = center_y(s);
  const float cb = center_y(b);
  if (cb > cs) {
    const float rise = cb - cs;
    return 0.12f * hb <= rise && rise < 0.7f * hb && b.y1 - s.y1 >= 0.15f * hb &&
           s.y1 > b.y0 + 0.25f * hb;
  }
  const float drop = cs - cb;
  return 0.12f * hb <= drop && drop < 0.5f * hb && s.y1 > b.y1 && b.y1 > s.y0 + 0.5f * hs &&
         s.y0 >= b.y0 - 0.2f * hs;
}

// Whether box `s` (height hs) reads as a superscript or subscript of box `b` (height hb).
inline bool is_script_of(const Box& s, float hs, const Box& b, float hb) {
  if (!(hs >= 0.45f * hb)) return false;
  if (!(width_of(s) < 3.0f * hb)) return false;
  if (!(hs < 0.9f * hb || (hs <= hb && width_of(s) < width_of(b)))) return false;
  return script_position_ok(s, hs, b, hb);
}

// Whether two boxes have the same top and bottom, to the bit.
inline bool same_rows(const Box& a, const Box& b) {
  return std::bit_cast<std::uint32_t>(a.y0) == std::bit_cast<std::uint32_t>(b.y0) &&
         std::bit_cast<std::uint32_t>(a.y1) == std::bit_cast<std::uint32_t>(b.y1);
}

// Grows a line by one item box of clamped height h.
inline void extend_line(TextLine& line, const Box& box, float h) {
  const float a = line.height;
  // A box on the line's own top and bottom leaves them as they are whichever way the tests go;
  // most glyphs of a line are such boxes.
  if (!same_rows(box, line.bbox)) {
    if (h > 1.15f * a || is_script_of(line.bbox, a, box, h)) {
      line.bbox.y0 = box.y0;
      line.bbox.y1 = box.y1;
    } else if (!(a > 1.15f * h || is_script_of(box, h, line.bbox, a))) {
      line.bbox.y0 = min_ignoring_nan(line.bbox.y0, box.y0);
      line.bbox.y1 = max_ignoring_nan(line.bbox.y1, box.y1);
    }
  }
  line.bbox.x0 = min_ignoring_nan(line.bbox.x0, box.x0);
  line.bbox.x1 = max_ignoring_nan(line.bbox.x1, box.x1);
  line.height = max_ignoring_nan(a, h);
}

// Whether kept item `item` is a left-to-right combining mark sitting on kept item `base`.
inline bool is_attached_mark(const KeptItems& kept, std::size_t base, std::size_t item) {
  const TextTraits& mark = kept.traits[item];
  if (!mark.ltr_marks_only) return false;
  const TextTraits& base_traits = kept.traits[base];
  if (base_traits.blank || base_traits.has_rtl) return false;
  const Box& b = kept.boxes[base];
  const Box& m = kept.boxes[item];
  const float t = 0.3f * kept.height(item);
  return b.x0 - t <= m.x0 && m.x0 <= b.x1 + t;
}

}  // namespace leafmill::text::detail
