#include "line_building.h"

#include <cmath>

#include "line_geometry.h"

namespace leafmill::text::detail {

namespace {

TextLine new_line(const KeptItems& kept, std::size_t p) {
  TextLine line;
  line.first = p;
  line.end = p + 1;
  line.bbox = kept.boxes[p];
  line.height = kept.height(p);
  line.text_right = kept.traits[p].blank ? -kInfinity : kept.boxes[p].x1;
  return line;
}

// Whether c is a candidate for the last line by position alone (before the jump-back test).
bool geometric_candidate(const KeptItems& kept, const TextLine& line, std::size_t base,
                         std::size_t c) {
  const Box& cb = kept.boxes[c];
  const Box& ab = kept.boxes[base];
  const float hc = kept.height(c);
  const float ha = kept.height(base);
  const float hl = line.height;
  const float mn = min_ignoring_nan(hc, ha);
  const float mx = max_ignoring_nan(hc, ha);
  const float ld = min_ignoring_nan(hl, hc);
  const float gap = cb.x0 - ab.x1;
  const float center_shift = std::fabs(center_y(cb) - center_y(ab));
  if (gap < 3.0f * mn && center_shift < 0.5f * (std::fabs(gap) < mn ? mx : mn)) return true;
  const bool aligned = std::fabs(center_y(cb) - center_y(line.bbox)) < 0.3f * ld &&
                       std::fabs(hl / hc - 1.0f) < 0.35f && gap < 3.0f * ld;
  if (gap < 1.2f * hl) {
    return aligned || is_script_of(cb, hc, line.bbox, hl) || is_script_of(line.bbox, hl, cb, hc);
  }
  return aligned;
}

// Whether items p, p + 1 and p + 2 repeat the line's first three, text for text and place for
// place.
bool repeats_line_start(const KeptItems& kept, std::size_t s, std::size_t p) {
  if (p + 2 >= kept.size()) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    const Box& a = kept.boxes[s + k];
    const Box& b = kept.boxes[p + k];
    const float tol = 0.2f * kept.height(p + k);
    if (!(std::fabs(a.x0 - b.x0) < tol) || !(std::fabs(a.y0 - b.y0) < tol) ||
        kept.texts[s + k] != kept.texts[p + k]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<TextLine> build_lines(KeptItems& kept) {
  std::vector<TextLine> lines;
  // How far the items after the last line's first spread from its left edge: only a repeated
  // start asks, so it is brought up to date then, over the items joined since it last was.
  float origin_x = 0;
  float extent = 0;
  std::size_t extent_end = 0;
  auto start_line = [&](std::size_t p) {
    lines.push_back(new_line(kept, p));
    origin_x = kept.boxes[p].x0;
    extent = 0;
    extent_end = p + 1;
  };
  auto extent_before = [&](std::size_t p) {
    for (; extent_end < p; ++extent_end) {
      const Box& box = kept.boxes[extent_end];
      extent = max_ignoring_nan(extent, max_ignoring_nan(std::fabs(box.x0 - origin_x), std::fabs(box.x1 - origin_x)));
    }
    return extent;
  };
  // A whole line painted a second time starts again at its own first item.
  auto repainted = [&](const TextLine& line, std::size_t p) {
    if (!repeats_line_start(kept, line.first, p)) return false;
    const float spread = extent_before(p);
    return std::isfinite(spread) && kept.height(line.first) < spread;
  };
  for (std::size_t p = 0; p < kept.size(); ++p) {
    if (lines.empty()) {
      start_line(p);
      continue;
    }
    TextLine& line = lines.back();
    const std::size_t q = line.end - 1;
    const std::size_t a = kept.anchor(q);
    const Box& cb = kept.boxes[p];
    const Box& ab = kept.boxes[a];
    bool join = false;
    if (is_attached_mark(kept, q, p) || (a != q && is_attached_mark(kept, a, p))) {
      join = max_ignoring_nan(ab.y1 - ab.y0, 0.1f) > std::fabs(center_y(cb) - center_y(ab));
    }
    if (!join && geometric_candidate(kept, line, a, p)) {
      const float ld = min_ignoring_nan(line.height, kept.height(p));
      join = cb.x0 > ab.x0 - 2.0f * ld;
    }
    if (!join || repainted(line, p)) {
      start_line(p);
      continue;
    }
    const std::size_t b = kept.anchor(p - 1);
    if (is_attached_mark(kept, p - 1, p) || (b != p - 1 && is_attached_mark(kept, b, p))) {
      kept.anchor_of[p] = b;
    }
    line.end = p + 1;
    extend_line(line, cb, kept.height(p));
    if (!kept.traits[p].blank) line.text_right = max_ignoring_nan(line.text_right, cb.x1);
  }
  return lines;
}

}  // namespace leafmill::text::detail
