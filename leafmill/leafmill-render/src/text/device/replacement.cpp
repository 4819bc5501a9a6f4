/*
 * Decides what becomes of glyphs that a replacement text stands for. When a replacement closes,
 * its glyphs are merged into one span carrying the new text, kept as they are, or dropped,
 * depending on what was suppressed or clipped meanwhile. A successful merge also leaves a record
 * of the glyphs it covered, which the later search for duplicates compares with the page's spans.
 * The geometry is done in a frame along the text direction, so slanted text merges like horizontal
 * text.
 */
#include <cmath>
#include <limits>

#include "text_device.h"
#include "../unicode_text.h"

namespace leafmill::text {

// Picks the nearest axis: 0 for +x, 1 for +y, 2 for -x, 3 for -y. Ties go to the x axis, so (1, 1)
// is 0, while (0.6, -0.8) is 3.
std::uint64_t direction_class_of(double dx, double dy) {
  if (std::fabs(dx) >= std::fabs(dy)) return dx >= 0 ? 0 : 2;
  return dy > 0 ? 1 : 3;
}

// True when at least one code point lies outside the control ranges below 0x20 and 0x7F to 0x9F. A
// space counts as visible; a lone newline and an empty text don't.
bool has_visible_content(std::string_view text) {
  // Most glyphs are one ASCII character.
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) return text[0] >= 0x20 && text[0] < 0x7F;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = detail::next_code_point(text, at);
    if (c >= 0x20 && (c < 0x7F || c > 0x9F)) return true;
  }
  return false;
}

namespace {

// The page-space point of (u, v) in the frame of direction (dx, dy).
std::array<float, 2> frame_point(double u, double v, double dx, double dy) {
  return {static_cast<float>(u * dx - v * dy), static_cast<float>(u * dy + v * dx)};
}

void set_corners(TextSpan& span, const std::array<std::array<float, 2>, 4>& corners) {
  float x0 = std::numeric_limits<float>::quiet_NaN(), y0 = x0, x1 = x0, y1 = x0;
  for (std::size_t i = 0; i < 4; ++i) {
    span.quad[2 * i] = corners[i][0];
    span.quad[2 * i + 1] = corners[i][1];
    x0 = static_cast<float>(min_ignoring_nan(x0, corners[i][0]));
    y0 = static_cast<float>(min_ignoring_nan(y0, corners[i][1]));
    x1 = static_cast<float>(max_ignoring_nan(x1, corners[i][0]));
    y1 = static_cast<float>(max_ignoring_nan(y1, corners[i][1]));
  }
  span.bounds = {x0, y0, x1, y1};
}

// Moves from the glyphs, so the caller must not use their contents afterwards.
void append_visible(std::vector<TextSpan>& out, std::vector<TextSpan>& glyphs) {
  for (auto& glyph : glyphs)
    if (has_visible_content(glyph.text)) out.push_back(std::move(glyph));
}

}  // namespace

// Projects all quad corners onto the first glyph's direction (u) and its perpendicular (v), then
// builds one quad around the extremes. Gives no value when the glyphs can't pass for one line.
// Turning u and v back into page points needs a direction of unit length, otherwise the result is
// scaled.
std::optional<TextSpan> merge_replacement_span(const std::vector<TextSpan>& glyphs,
                                               std::string text) {
  if (glyphs.empty()) return std::nullopt;
  const double dx = glyphs.front().direction[0], dy = glyphs.front().direction[1];
  double u_min = kNaN, u_max = kNaN, v_min = kNaN, v_max = kNaN;
  for (const auto& glyph : glyphs) {
    for (std::size_t i = 0; i < 4; ++i) {
      const double x = glyph.quad[2 * i], y = glyph.quad[2 * i + 1];
      const double u = dx * x + dy * y, v = dx * y - dy * x;
      u_min = min_ignoring_nan(u_min, u);
      u_max = max_ignoring_nan(u_max, u);
      v_min = min_ignoring_nan(v_min, v);
      v_max = max_ignoring_nan(v_max, v);
    }
  }
  const auto& q = glyphs.front().quad;
  // Signed height of the first glyph: v of corner 0 minus v of corner 3. The sign tells which side
  // corner 0 is on.
  const double h = (dx * q[1] - dy * q[0]) - (dx * q[7] - dy * q[6]);
  for (const auto& glyph : glyphs) {
    const double gx = glyph.direction[0], gy = glyph.direction[1];
    // Each glyph must point the same way as the first, not the opposite way, and be parallel
    // within the tolerance. The negated comparisons also reject NaN.
    if (!(dx * gx + dy * gy > 0) || !(std::fabs(gy * dx - gx * dy) <= kDirectionTolerance))
      return std::nullopt;
  }
  // Glyphs may spread across the line by at most twice the first glyph's height. With height 10, a
  // second line set 12 lower makes a spread of 22, above 20, and the merge is refused.
  if (!std::isfinite(u_min) || !std::isfinite(u_max) || !std::isfinite(v_min) ||
      !std::isfinite(v_max) || !(v_max - v_min <= 2 * std::fabs(h)))
    return std::nullopt;
  // Keeps corner 0 of the merged quad on the same side as in the first glyph, so mirrored text
  // stays mirrored.
  const double p = h >= 0 ? v_max : v_min, r = h >= 0 ? v_min : v_max;
  TextSpan merged;
  merged.direction = glyphs.front().direction;
  merged.direction_class = glyphs.front().direction_class;
  merged.text = std::move(text);
  set_corners(merged, {frame_point(u_min, p, dx, dy), frame_point(u_max, p, dx, dy),
                       frame_point(u_max, r, dx, dy), frame_point(u_min, r, dx, dy)});
  merged.direction_f32 = glyphs.front().direction_f32;
  return merged;
}

void TextDevice::close_replacement_text() {
  if (!replacement) return;
  // State is moved out and reset before any of the returns below, so the next replacement starts
  // clean.
  OpenReplacement open = std::move(*replacement);
  replacement.reset();
  const std::optional<ReplacementExtent> extent = std::move(replacement_extent);
  replacement_extent.reset();
  const bool suppressed_glyphs = replacement_had_suppressed_glyphs;
  const bool clipped_glyphs = replacement_had_clipped_glyphs;
  const bool suppressed_graphics = replacement_had_suppressed_graphics;
  const bool clipped_graphics = replacement_had_clipped_graphics;
  replacement_had_suppressed_glyphs = replacement_had_clipped_glyphs = false;
  replacement_had_suppressed_graphics = replacement_had_clipped_graphics = false;

  auto& glyphs = open.glyphs;
  if (suppressed_glyphs) {
    // Part of the glyphs was kept and part suppressed, so page extraction ends in an error. With
    // none kept, the replacement text is dropped as well.
    if (!glyphs.empty()) mixed_replacement = true;
    return;
  }
  if (clipped_glyphs) {
    append_visible(spans, glyphs);
    return;
  }
  // Without glyphs, the recorded extent can stand in as a single span with empty text, provided it
  // is at most 10000 long and across. The merge below then gives it the replacement text.
  if (glyphs.empty() && !no_empty_replacements && extent &&
      extent->along_max - extent->along_min <= 10000 &&
      extent->across_max - extent->across_min <= 10000) {
    const double dx = extent->direction[0], dy = extent->direction[1];
    TextSpan span;
    set_corners(span, {frame_point(extent->along_min, extent->across_max, dx, dy),
                       frame_point(extent->along_max, extent->across_max, dx, dy),
                       frame_point(extent->along_max, extent->across_min, dx, dy),
                       frame_point(extent->along_min, extent->across_min, dx, dy)});
    bool finite = true;
    for (const float b : span.bounds) finite = finite && std::isfinite(b);
    if (finite) {
      if (suppressed_graphics) {
        mixed_replacement = true;
        return;
      }
      if (clipped_graphics) return;
      span.direction = extent->direction;
      span.direction_class = extent->direction_class;
      span.direction_f32 = {static_cast<float>(dx), static_cast<float>(dy)};
      glyphs.push_back(std::move(span));
    }
  }
  auto merged = merge_replacement_span(glyphs, open.text);
  if (!merged) {
    append_visible(spans, glyphs);
    return;
  }
  ReplacementRecord record;
  // Pieces are recorded even if the replacement text has nothing visible. The record then has no
  // span index, and matching duplicates are removed rather than merged.
  for (const auto& glyph : glyphs)
    if (has_visible_content(glyph.text)) record.pieces.push_back({glyph.text, glyph.bounds});
  if (has_visible_content(open.text)) {
    // Position the merged span is about to take; the duplicate search uses it to leave that span
    // out.
    record.span_index = spans.size();
    spans.push_back(std::move(*merged));
  }
  record.actual_text = std::move(open.text);
  replacements.push_back(std::move(record));
}

}  // namespace leafmill::text
