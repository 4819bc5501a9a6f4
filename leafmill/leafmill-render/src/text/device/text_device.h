#pragma once
// The text device: records one span per painted glyph in page space, tracks marked content
// (exclusions and replacement texts) and measures graphic marks while a replacement text is open.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interp/device.hpp"
#include "leafmill/text/page_text.h"

namespace leafmill::text {

// The single-precision 0.15 used as the direction tolerance, compared in double precision.
inline constexpr double kDirectionTolerance = static_cast<double>(0.15f);
// The "no value" of coordinates and sizes.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TextSpan {
  std::array<double, 2> direction{1, 0};
  std::uint64_t direction_class = 0;
  std::string text;
  std::array<float, 4> bounds{};
  std::array<float, 8> quad{};
  std::array<float, 2> direction_f32{1, 0};
};

struct ReplacementPiece {
  std::string text;
  std::array<float, 4> bounds{};
};

struct ReplacementRecord {
  std::optional<std::uint64_t> span_index;
  std::string actual_text;
  std::vector<ReplacementPiece> pieces;
};

struct ReplacementExtent {
  std::array<double, 2> direction{1, 0};
  double along_min = 0, along_max = 0, across_min = 0, across_max = 0;
  std::uint64_t direction_class = 0;
};

struct OpenReplacement {
  std::string text;
  std::uint64_t depth = 0;
  std::vector<TextSpan> glyphs;
};

// Direction class of a writing direction; ties of the absolute values go to 0 and 2.
std::uint64_t direction_class_of(double dx, double dy);
// At least one character from U+0020 that is not in U+007F..U+009F. Most glyphs are one ASCII
// character, judged here without a call.
bool has_visible_code_point(std::string_view text);
inline bool has_visible_content(std::string_view text) {
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) return text[0] >= 0x20 && text[0] < 0x7F;
  return has_visible_code_point(text);
}
// NaN-ignoring minimum and maximum; inline, as they sit in every per-glyph bound.
inline double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
inline double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// One span covering all `glyphs` and carrying `text`; nothing when they cannot be joined.
std::optional<TextSpan> merge_replacement_span(const std::vector<TextSpan>& glyphs,
                                               std::string text);

// A glyph's writing direction: its unit vector and its class.
struct WritingDirection {
  std::array<double, 2> unit{1, 0};
  std::uint64_t direction_class = 0;
};

class TextDevice : public weft::Device {
 public:
  TextDevice(TextOptions options, std::array<double, 4> visible_area);

  void begin_marked_content(weft::ByteSpan tag, std::optional<std::int32_t> mcid,
                            const weft::PropertyList* properties) override;
  void end_marked_content() override;
  void record_glyph(const weft::Glyph& glyph, const weft::Matrix& transform,
                    const weft::Matrix& glyph_transform, weft::DrawMode mode) override;
  void record_glyphs(const weft::ShownString& shown, const weft::Matrix& transform,
                     weft::DrawMode mode) override;
  void push_clip_bounds(weft::Path page_space_path) override;
  void pop_clip_bounds() override;
  // Marks are measured only while a replacement text is open.
  bool wants_graphic_bounds() const override { return replacement.has_value(); }
  void record_path_bounds(const weft::Path& path, const weft::Matrix& transform) override;
  void record_image_bounds(std::uint32_t width, std::uint32_t height,
                           const weft::Matrix& ctm) override;
  void record_graphic_bounds(std::array<double, 4> box, double a, double b, bool excluded);

  void close_replacement_text();

  std::optional<ReplacementExtent> replacement_extent;
  std::optional<std::uint64_t> suppressed_from_depth;
  std::vector<TextSpan> spans;
  std::vector<std::array<double, 4>> clip_stack;
  std::vector<ReplacementRecord> replacements;
  std::optional<OpenReplacement> replacement;
  std::set<std::int32_t> excluded_mcids;
  bool exclude_tables = false;
  bool exclude_code = false;
  bool exclude_figures = false;
  bool no_empty_replacements = false;
  std::uint64_t marked_content_depth = 0;
  std::array<double, 4> visible_area{};
  bool replacement_had_suppressed_graphics = false;
  bool replacement_had_clipped_graphics = false;
  bool replacement_had_suppressed_glyphs = false;
  bool replacement_had_clipped_glyphs = false;
  bool mixed_replacement = false;

 private:
  // Whether glyphs drawn in `mode` are dropped now (noted for an open replacement text).
  bool drops_glyphs(weft::DrawMode mode);
  // Whether a glyph is kept, and with which text (`kept`), ligatures spelled out (in `expanded`
  // when it has any): not without text, or with nothing visible, outside a replacement text. A
  // flag, not an optional: that one would come back through memory, read at once.
  bool kept_text(const std::string_view* glyph_text, std::string& expanded,
                 std::string_view& kept) const;
  void debug_glyph(std::string_view kind, const std::string_view* glyph_text,
                   const std::string_view* kept, const weft::Matrix& transform,
                   const weft::Matrix& glyph_transform) const;
  // Keeps a span for a glyph whose box has these page-space corners, unless the box is too
  // large, not numbers, or outside the visible area.
  void keep_box(const std::array<weft::Point, 4>& points, const WritingDirection& direction,
                std::string_view text);
  // The direction of a glyph whose baseline runs along `v`; glyphs mostly share the one before,
  // which is found without a call.
  const WritingDirection& writing_direction(weft::Point v) {
    if (last_direction_ && std::bit_cast<std::uint64_t>(last_direction_->first.x) == std::bit_cast<std::uint64_t>(v.x) &&
        std::bit_cast<std::uint64_t>(last_direction_->first.y) == std::bit_cast<std::uint64_t>(v.y))
      return last_direction_->second;
    return new_writing_direction(v);
  }
  const WritingDirection& new_writing_direction(weft::Point v);
  std::optional<std::pair<weft::Point, WritingDirection>> last_direction_;
  // Asked once: every glyph would ask it twice.
  bool debug_ = false;
};

}  // namespace leafmill::text
