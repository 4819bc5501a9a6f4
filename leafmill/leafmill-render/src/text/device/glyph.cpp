#include <algorithm>
#include <cmath>
#include <limits>

#include "../unicode_text.h"
#include "debug_dump.h"
#include "text_device.h"

namespace leafmill::text {

namespace {

constexpr double kDescent = -200;
constexpr double kAscent = 800;
constexpr double kType3FallbackWidth = 600;
constexpr double kLeastOutlineWidth = 500;
constexpr double kLargestBox = 10000;

// U+FB00..U+FB06 spelled out.
std::string_view ligature_expansion(char32_t c) {
  switch (c) {
    case 0xFB00: return "ff";
    case 0xFB01: return "fi";
    case 0xFB02: return "fl";
    case 0xFB03: return "ffi";
    case 0xFB04: return "ffl";
    case 0xFB05:
    case 0xFB06: return "st";
    default: return {};
  }
}

// `expand_ligatures` for a text that holds the byte EF.
std::string_view expand_found_ligatures(std::string_view text, std::string& expanded) {
  bool found = false;
  for (std::size_t at = 0; at < text.size() && !found;)
    found = !ligature_expansion(detail::next_code_point(text, at)).empty();
  if (!found) return text;
  expanded.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const std::string_view expansion = ligature_expansion(detail::next_code_point(text, at));
    if (expansion.empty())
      expanded.append(text, start, at - start);
    else
      expanded.append(expansion);
  }
  return expanded;
}

// The text with its ligatures spelled out: `text` itself when it has none, else in `expanded`.
// Their UTF-8 forms all start with the byte EF, which most texts lack.
inline std::string_view expand_ligatures(std::string_view text, std::string& expanded) {
  // A one-byte text, as most are, is told apart without a search or a call.
  if (text.size() == 1 || text.find('\xEF') == std::string_view::npos) return text;
  return expand_found_ligatures(text, expanded);
}

// Converts to the string it names where the string is to be: a member initialised from it is
// made there, not moved there.
struct TextMadeInPlace {
  std::string_view text;
  // A one-byte text, as most are, is put in place without a call.
  operator std::string() const { return text.size() == 1 ? std::string(1, text[0]) : std::string(text); }
};

std::string_view kind_label(const weft::Glyph& glyph) { return glyph.type3 ? "t3" : "ol"; }

// Type 3 glyph space is the font matrix's; measure it like other fonts, 1000 units per text-space
// unit: the glyph map with the font matrix swapped for a 0.001 scale.
weft::Matrix type3_measuring_transform(const weft::Glyph& glyph, const weft::Matrix& glyph_transform) {
  const auto inverse = weft::invert(glyph.font->font_matrix);
  if (!inverse) return glyph_transform;
  const weft::Matrix thousandth{0.001, 0, 0, 0.001, 0, 0};
  return weft::concat(thousandth, weft::concat(*inverse, glyph_transform));
}

// The width of a glyph whose font gives none that serves: its outline's, but no less than a least.
double outline_width(const weft::Font* font, weft::CharCode code) {
  const auto bounds = weft::outline_bounds(font ? weft::glyph_outline(*font, code) : weft::Path{});
  return std::max(bounds ? bounds->x1 - bounds->x0 : 0.0, kLeastOutlineWidth);
}

double width_or_outline(bool has_width, double width, const weft::Font* font, weft::CharCode code) {
  return has_width && width > 0 && std::isfinite(width) ? width : outline_width(font, code);
}

double glyph_width(const weft::Glyph& glyph) {
  if (glyph.type3) {
    if (glyph.code.code <= 255 && glyph.width && *glyph.width > 0 && std::isfinite(*glyph.width)) {
      const double matrix_a = glyph.font ? glyph.font->font_matrix.a : 0.001;
      const double width = *glyph.width * matrix_a * 1000;
      if (width > 0 && std::isfinite(width)) return width;
    }
    return kType3FallbackWidth;
  }
  return width_or_outline(glyph.width.has_value(), glyph.width.value_or(0), glyph.font, glyph.code);
}

// The page-space corners of the boxes of horizontal glyphs sharing the linear part of `map`
// (glyph space to page space), computed as `apply(map, corner)` would: the terms that depend on
// neither the width nor the place once, the rest per glyph.
struct HorizontalBoxes {
  explicit HorizontalBoxes(const weft::Matrix& map)
      : map(map),
        left_bottom{map.a * 0 + map.c * kDescent, map.b * 0 + map.d * kDescent},
        left_top{map.a * 0 + map.c * kAscent, map.b * 0 + map.d * kAscent},
        descent{map.c * kDescent, map.d * kDescent},
        ascent{map.c * kAscent, map.d * kAscent} {}

  std::array<weft::Point, 4> corners(double width, weft::Point origin) const {
    const weft::Point along{map.a * width, map.b * width};
    return {{{left_bottom.x + origin.x, left_bottom.y + origin.y},
             {along.x + descent.x + origin.x, along.y + descent.y + origin.y},
             {along.x + ascent.x + origin.x, along.y + ascent.y + origin.y},
             {left_top.x + origin.x, left_top.y + origin.y}}};
  }

  weft::Matrix map;
  weft::Point left_bottom, left_top, descent, ascent;
};

}  // namespace

bool TextDevice::drops_glyphs(weft::DrawMode mode) {
  if (!suppressed_from_depth && !(exclude_figures && mode == weft::DrawMode::Invisible)) return false;
  if (replacement) replacement_had_suppressed_glyphs = true;
  return true;
}

// Small, and asked for every glyph: made part of its callers.
[[gnu::always_inline]] inline bool TextDevice::kept_text(const std::string_view* glyph_text,
                                                         std::string& expanded,
                                                         std::string_view& kept) const {
  if (!glyph_text && !replacement) return false;
  const std::string_view text = glyph_text ? *glyph_text : std::string_view();
  if (!replacement && !has_visible_content(text)) return false;
  kept = expand_ligatures(text, expanded);
  return true;
}

void TextDevice::debug_glyph(std::string_view kind, const std::string_view* glyph_text,
                             const std::string_view* kept, const weft::Matrix& transform,
                             const weft::Matrix& glyph_transform) const {
  if (kept)
    write_debug_line(std::string(kind) + " " + debug_quoted(*kept) + " transform=" +
                     debug_matrix(transform) + " glyph_transform=" + debug_matrix(glyph_transform) +
                     "\n");
  else if (!glyph_text && !replacement)
    write_debug_line("NOUNICODE " + std::string(kind) + " " +
                     debug_matrix(weft::concat(glyph_transform, transform)) + "\n");
}

// Made part of its callers: corners just stored apart and read back two at a time stall.
[[gnu::always_inline]] inline void TextDevice::keep_box(const std::array<weft::Point, 4>& points,
                                                        const WritingDirection& direction,
                                                        std::string_view text) {
  std::array<float, 8> quad{};
  // A number less itself is 0, an infinity or NaN less itself NaN: one test for all eight.
  double zero_when_finite = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    quad[2 * i] = static_cast<float>(points[i].x);
    quad[2 * i + 1] = static_cast<float>(points[i].y);
    zero_when_finite += (points[i].x - points[i].x) + (points[i].y - points[i].y);
  }
  const bool finite = zero_when_finite == 0;
  // Corners that are not numbers count for nothing; without them, plain comparisons do.
  double x_min = points[0].x, y_min = points[0].y, x_max = points[0].x, y_max = points[0].y;
  for (std::size_t i = 1; i < 4; ++i) {
    const weft::Point p = points[i];
    x_min = finite ? std::min(x_min, p.x) : min_ignoring_nan(x_min, p.x);
    y_min = finite ? std::min(y_min, p.y) : min_ignoring_nan(y_min, p.y);
    x_max = finite ? std::max(x_max, p.x) : max_ignoring_nan(x_max, p.x);
    y_max = finite ? std::max(y_max, p.y) : max_ignoring_nan(y_max, p.y);
  }
  const auto& area = visible_area;
  // A bound that is a number meets an area side as plain comparisons do: they too keep it when
  // the side is NaN.
  const bool outside =
      finite ? !(std::max(x_min, area[0]) < std::min(x_max, area[2])) ||
                   !(std::max(y_min, area[1]) < std::min(y_max, area[3]))
             : !(max_ignoring_nan(x_min, area[0]) < min_ignoring_nan(x_max, area[2])) ||
                   !(max_ignoring_nan(y_min, area[1]) < min_ignoring_nan(y_max, area[3]));
  // Corners that are all numbers make a box of numbers, asked no more.
  const bool box_finite = finite || (std::isfinite(x_min) && std::isfinite(y_min) &&
                                     std::isfinite(x_max) && std::isfinite(y_max));
  if (!box_finite || x_max - x_min > kLargestBox || y_max - y_min > kLargestBox || outside) {
    if (replacement && outside) replacement_had_clipped_glyphs = true;
    return;
  }
  // Made in place from its parts: a span made empty first is cleared byte by byte, and a text
  // made apart would be moved in.
  (replacement ? replacement->glyphs : spans)
      .emplace_back(direction.unit, direction.direction_class, TextMadeInPlace{text},
                    std::array<float, 4>{static_cast<float>(x_min), static_cast<float>(y_min),
                                         static_cast<float>(x_max), static_cast<float>(y_max)},
                    quad,
                    std::array<float, 2>{static_cast<float>(direction.unit[0]),
                                         static_cast<float>(direction.unit[1])});
}

void TextDevice::record_glyph(const weft::Glyph& glyph, const weft::Matrix& transform,
                              const weft::Matrix& glyph_transform, weft::DrawMode mode) {
  if (drops_glyphs(mode)) return;
  std::string expanded;
  const std::string_view* glyph_text = glyph.text ? &*glyph.text : nullptr;
  std::string_view text;
  const bool kept = kept_text(glyph_text, expanded, text);
  if (debug_) debug_glyph(kind_label(glyph), glyph_text, kept ? &text : nullptr, transform, glyph_transform);
  if (!kept) return;

  const double width = glyph_width(glyph);
  const weft::Matrix map = weft::concat(
      glyph.type3 && glyph.font ? type3_measuring_transform(glyph, glyph_transform) : glyph_transform,
      transform);
  using Corners = std::array<weft::Point, 4>;
  const Corners corners =
      glyph.vertical ? Corners{{{0, kAscent}, {0, kDescent}, {width, kDescent}, {width, kAscent}}}
                     : Corners{{{0, kDescent}, {width, kDescent}, {width, kAscent}, {0, kAscent}}};
  const weft::Point v = glyph.vertical ? weft::Point{-map.c, -map.d} : weft::Point{map.a, map.b};
  Corners points;
  for (std::size_t i = 0; i < 4; ++i) points[i] = weft::apply(map, corners[i]);
  keep_box(points, writing_direction(v), text);
}

void TextDevice::record_glyphs(const weft::ShownString& shown, const weft::Matrix& transform,
                               weft::DrawMode mode) {
  if (shown.glyphs.empty() || drops_glyphs(mode)) return;
  // The linear part serves every glyph of the string; the translation is each glyph's own.
  const HorizontalBoxes boxes(weft::concat(shown.glyph_linear, transform));
  const WritingDirection direction = writing_direction({boxes.map.a, boxes.map.b});
  std::string expanded;
  for (const weft::ShownGlyph& glyph : shown.glyphs) {
    expanded.clear();
    const std::string_view* glyph_text = glyph.has_text ? &glyph.text : nullptr;
    std::string_view text;
    const bool kept = kept_text(glyph_text, expanded, text);
    if (debug_) debug_glyph("ol", glyph_text, kept ? &text : nullptr, transform, shown.glyph_transform(glyph));
    if (!kept) continue;
    const double width = width_or_outline(glyph.has_width, glyph.width, shown.font, glyph.code);
    const weft::Point origin = weft::concat_translation(shown.glyph_transform(glyph), transform);
    keep_box(boxes.corners(width, origin), direction, text);
  }
}

const WritingDirection& TextDevice::new_writing_direction(weft::Point v) {
  const double length = std::hypot(v.x, v.y);
  WritingDirection direction;
  direction.unit = length > 0 && std::isfinite(length) ? std::array<double, 2>{v.x / length, v.y / length}
                                                       : std::array<double, 2>{1, 0};
  direction.direction_class = direction_class_of(v.x, v.y);
  last_direction_.emplace(v, direction);
  return last_direction_->second;
}

}  // namespace leafmill::text
