/*
 * Prepares spans for grouping by turning their quads into plain boxes. A survey sorts spans into
 * direction classes, and two kinds of anchors measure them along the text: one in a fixed
 * direction, the other from span to span, each step in the direction of the span before. Both rest
 * on the same projection onto a direction and its perpendicular.
 */
#include "span_groups.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace leafmill::text {

namespace {

// s can be greater than e when a span runs against the measuring direction, so lo and hi put them
// in order.
struct Projection {
  double s = 0, e = 0, v_min = kNaN, v_max = kNaN;
  double lo() const { return min_ignoring_nan(s, e); }
  double hi() const { return max_ignoring_nan(s, e); }
};

// A span's quad measured along (dx, dy): s the middle of its start edge, e of its end edge.
Projection project(const TextSpan& span, double dx, double dy) {
  Projection p;
  double u[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const double x = span.quad[2 * i], y = span.quad[2 * i + 1];
    u[i] = dx * x + dy * y;
    const double v = dx * y - dy * x;
    p.v_min = min_ignoring_nan(p.v_min, v);
    p.v_max = max_ignoring_nan(p.v_max, v);
  }
  p.s = (u[0] + u[3]) / 2;
  p.e = (u[1] + u[2]) / 2;
  return p;
}

Box box_of(double x0, double y0, double x1, double y1) {
  return {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
          static_cast<float>(y1)};
}

}  // namespace

SpanSurvey survey_spans(std::span<const TextSpan> spans) {
  SpanSurvey survey;
  survey.views.resize(spans.size());
  survey.classes.resize(spans.size());
  // Written through views made once: a class is a byte, which may alias anything, so each one
  // written would otherwise have both lists found again.
  const std::span<SpanView> views(survey.views);
  const std::span<std::uint8_t> classes(survey.classes);
  std::array<std::size_t, 4> counts{};
  bool any_slanted = false;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& span = spans[i];
    views[i] = {span.text, {span.bounds[0], span.bounds[1], span.bounds[2], span.bounds[3]}};
    any_slanted = any_slanted || is_slanted(span);
    // Limited to 4 before narrowing to a byte, or a class of 256 would turn into 0. Class 4 stands
    // for everything above 3 and isn't counted.
    const auto c = static_cast<std::uint8_t>(std::min<std::uint64_t>(span.direction_class, 4));
    classes[i] = c;
    if (c <= 3) ++counts[c];
  }
  survey.class_counts = counts;
  survey.any_slanted = any_slanted;
  return survey;
}

std::vector<Box> fixed_direction_anchors(std::span<const TextSpan> spans,
                                         std::span<const std::uint64_t> indices,
                                         std::array<double, 2> d) {
  std::vector<Box> anchors;
  anchors.reserve(indices.size());
  for (const std::uint64_t i : indices) {
    const Projection p = project(spans[i], d[0], d[1]);
    anchors.push_back(box_of(p.lo(), p.v_min, p.hi(), p.v_max));
  }
  return anchors;
}

// Lays the spans out along a straight line, even if their directions turn from one to the next.
// The first box starts at 0 and is centred on 0 across the line.
std::vector<Box> chained_anchors(std::span<const TextSpan> spans,
                                 std::span<const std::uint64_t> indices) {
  std::vector<Box> anchors;
  anchors.reserve(indices.size());
  double off = 0, mid = 0;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const TextSpan& span = spans[indices[k]];
    const Projection own = project(span, span.direction[0], span.direction[1]);
    if (k > 0) {
      const TextSpan& prev = spans[indices[k - 1]];
      const Projection under_prev = project(span, prev.direction[0], prev.direction[1]);
      const Projection prev_own = project(prev, prev.direction[0], prev.direction[1]);
      // Both steps are measured in the previous span's direction and added up. Horizontal spans
      // starting at x = 10 and 25, with centres at y = 5 and 7, put the second box at offset 15
      // and middle 2.
      off += under_prev.lo() - prev_own.lo();
      mid += ((under_prev.v_max + under_prev.v_min) - (prev_own.v_min + prev_own.v_max)) / 2;
    }
    const double half = (own.v_max - own.v_min) / 2;
    anchors.push_back(box_of(off, mid - half, off + own.hi() - own.lo(), mid + half));
  }
  return anchors;
}

}  // namespace leafmill::text
