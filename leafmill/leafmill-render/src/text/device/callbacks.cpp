/*
 * Turns the page's marked-content, clip and graphics callbacks into the state that decides what
 * text and graphics count. Begin and end calls keep a nesting depth; an excluded sequence or an
 * ActualText replacement is remembered by the depth it opened at and lasts until the end call at
 * that depth. Clip pushes keep a stack of page-space boxes. While a replacement is open, path and
 * image boxes are cut to the visible area and the current clip, then widen one shared extent
 * unless they are empty or excluded.
 */
#include <cmath>
#include <limits>
#include <string_view>

#include "cos/text_string.hpp"
#include "debug_dump.h"
#include "text_device.h"

namespace leafmill::text {

namespace {

bool is_table_tag(std::string_view tag) {
  for (const std::string_view table : {"TD", "TH", "TR", "TBody", "TFoot", "THead", "Table"})
    if (tag == table) return true;
  return false;
}

// An empty box by the intersection rule: inverted, or not comparable because of a NaN.
bool box_empty(const std::array<double, 4>& b) { return !(b[2] >= b[0]) || !(b[3] >= b[1]); }

// A NaN side gives way to the other box's side: {0, 0, 10, 10} with {5, NaN, 20, 8} gives {5, 0,
// 10, 8}. Boxes that do not meet come out inverted, which box_empty detects.
std::array<double, 4> intersect_box(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  return {max_ignoring_nan(a[0], b[0]), max_ignoring_nan(a[1], b[1]),
          min_ignoring_nan(a[2], b[2]), min_ignoring_nan(a[3], b[3])};
}

}  // namespace

TextDevice::TextDevice(TextOptions options, std::array<double, 4> area)
    : excluded_mcids(std::move(options.excluded_mcids)),
      exclude_tables(options.exclude_tables),
      exclude_code(options.exclude_code),
      exclude_figures(options.exclude_figures),
      no_empty_replacements(options.no_empty_replacements),
      visible_area(area),
      debug_(text_debug_enabled()) {}

void TextDevice::begin_marked_content(weft::ByteSpan tag_bytes, std::optional<std::int32_t> mcid,
                                      const weft::PropertyList* properties) {
  if (marked_content_depth < std::numeric_limits<std::uint64_t>::max()) ++marked_content_depth;
  const std::uint64_t depth = marked_content_depth;
  // The depth is counted even inside a suppressed sequence, so nested ends pair with their own
  // begins. Nothing nested there may open a replacement or move the depth at which suppression
  // ends.
  if (suppressed_from_depth) return;
  const std::string_view tag = weft::as_text(tag_bytes);
  if ((exclude_tables && is_table_tag(tag)) || (exclude_code && tag == "Code") ||
      (exclude_figures && tag == "Figure") ||
      (mcid && !excluded_mcids.empty() && excluded_mcids.contains(*mcid))) {
    suppressed_from_depth = depth;
    return;
  }
  // The outermost replacement wins, so a nested ActualText is ignored. Exclusion was tested first
  // and therefore still applies inside an open replacement.
  if (replacement || !properties) return;
  const weft::ObjectRef actual = properties->get("ActualText");
  const auto* text = actual ? actual->as<weft::PdfString>() : nullptr;
  if (!text) return;
  replacement = OpenReplacement{weft::decode_text_string(text->bytes), depth, {}};
}

void TextDevice::end_marked_content() {
  // Both tests need the depth before it is lowered, as begin_marked_content stored it after
  // raising it. An unmatched end finds depth 0, matches nothing and leaves it at 0.
  const std::uint64_t depth = marked_content_depth;
  if (replacement && replacement->depth == depth) close_replacement_text();
  if (suppressed_from_depth == depth) suppressed_from_depth.reset();
  if (depth > 0) marked_content_depth = depth - 1;
}

void TextDevice::push_clip_bounds(weft::Path page_space_path) {
  const auto bounds = weft::outline_bounds(page_space_path);
  std::array<double, 4> box = bounds ? std::array<double, 4>{bounds->x0, bounds->y0, bounds->x1, bounds->y1}
                                     : std::array<double, 4>{kNaN, kNaN, kNaN, kNaN};
  // Each entry already includes the clips around it, so readers need only the top one and a pop
  // restores the outer clip. A path without bounds has NaN sides and leaves the enclosing box as
  // it was.
  if (!clip_stack.empty()) box = intersect_box(box, clip_stack.back());
  clip_stack.push_back(box);
}

void TextDevice::pop_clip_bounds() {
  if (!clip_stack.empty()) clip_stack.pop_back();
}

void TextDevice::record_path_bounds(const weft::Path& path, const weft::Matrix& m) {
  if (!replacement || path.empty()) return;
  std::array<double, 4> box{kNaN, kNaN, kNaN, kNaN};
  bool any = false;
  for (const auto& element : path) {
    for (int i = 0; i < weft::point_count(element.verb); ++i) {
      const weft::Point p = weft::apply(m, element.points[i]);
      // Only the bad point is skipped, whereas record_image_bounds gives up the image when one
      // corner is not finite.
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      box = {any ? std::min(box[0], p.x) : p.x, any ? std::min(box[1], p.y) : p.y,
             any ? std::max(box[2], p.x) : p.x, any ? std::max(box[3], p.y) : p.y};
      any = true;
    }
  }
  if (any) record_graphic_bounds(box, m.a, m.b, suppressed_from_depth.has_value());
}

void TextDevice::record_image_bounds(std::uint32_t width, std::uint32_t height,
                                     const weft::Matrix& m) {
  if (!replacement) return;
  const double w = width, h = height;
  std::array<double, 4> box{};
  const weft::Point corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (std::size_t i = 0; i < 4; ++i) {
    const weft::Point p = weft::apply(m, corners[i]);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    box = i == 0 ? std::array<double, 4>{p.x, p.y, p.x, p.y}
                 : std::array<double, 4>{std::min(box[0], p.x), std::min(box[1], p.y),
                                         std::max(box[2], p.x), std::max(box[3], p.y)};
  }
  record_graphic_bounds(box, m.a, m.b, exclude_figures || suppressed_from_depth.has_value());
}

void TextDevice::record_graphic_bounds(std::array<double, 4> box, double a, double b,
                                       bool excluded) {
  // The order of tests decides what is noted: a graphic outside the visible area sets the clipped
  // flag even if excluded, one lost to the clip stack sets none, and only one still visible can
  // set the suppressed flag.
  box = intersect_box(box, visible_area);
  if (box_empty(box)) {
    replacement_had_clipped_graphics = true;
    return;
  }
  if (!clip_stack.empty()) {
    box = intersect_box(box, clip_stack.back());
    if (box_empty(box)) return;
  }
  if (excluded) {
    replacement_had_suppressed_graphics = true;
    return;
  }
  // The graphic that creates the extent fixes its direction; later ones are measured along the
  // same axes, whatever their own matrix.
  if (!replacement_extent) {
    const double h = std::hypot(a, b);
    ReplacementExtent extent;
    extent.direction = h > 0 && std::isfinite(h) ? std::array<double, 2>{a / h, b / h}
                                                 : std::array<double, 2>{1, 0};
    extent.direction_class = direction_class_of(extent.direction[0], extent.direction[1]);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    extent.along_min = extent.across_min = kInf;
    extent.along_max = extent.across_max = -kInf;
    replacement_extent = extent;
  }
  auto& e = *replacement_extent;
  const double dx = e.direction[0], dy = e.direction[1];
  const double corners[4][2] = {{box[0], box[1]}, {box[2], box[1]}, {box[2], box[3]}, {box[0], box[3]}};
  for (const auto& c : corners) {
    // u runs along the direction and v across it. With direction (0, 1), the box {10, 20, 30, 50}
    // spans 20 to 50 along and -30 to -10 across.
    const double u = c[0] * dx + c[1] * dy, v = c[1] * dx - c[0] * dy;
    e.along_min = min_ignoring_nan(e.along_min, u);
    e.along_max = max_ignoring_nan(e.along_max, u);
    e.across_min = min_ignoring_nan(e.across_min, v);
    e.across_max = max_ignoring_nan(e.across_max, v);
  }
}

}  // namespace leafmill::text
