/*
 * Draws one page onto a transparent layer the size of the clipped area, then blends that layer
 * over the bitmap. The clip is first cut to whole pixels inside the bitmap, so the layer and the
 * blend share one area and the blend needs no bounds check. The matrix reaches the rasterizer as
 * two scales and an offset measured from that area's corner.
 */
#include "render.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "interp/run_deadline.hpp"
#include "raster/rasterize_page.hpp"
#include "paint/spare_words.hpp"

namespace leafmill::pdfium {
namespace {

// Right and bottom are one past the last pixel. Swapped clip edges make a side negative, which
// render_page tests for before using the area.
struct PixelArea {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The clip rectangle in whole pixels, cut to the bitmap.
PixelArea clip_area(const LeafmillPdfiumBitmap& bitmap, const FS_RECTF& clip) {
  auto cut = [](float value, int high) {
    // The negated test also sends NaN to 0. Values at or above `high` are answered before the
    // cast, because converting a float too large for an int is undefined.
    if (!(value > 0)) return 0;
    return value >= static_cast<float>(high) ? high : static_cast<int>(value);
  };
  // Rounds outwards to keep partly covered pixels: left 10.4 and right 20.2 give 10 and 21, a
  // width of 11.
  const PixelArea area{cut(std::floor(clip.left), bitmap.width), cut(std::floor(clip.top), bitmap.height),
                       cut(std::ceil(clip.right), bitmap.width), cut(std::ceil(clip.bottom), bitmap.height)};
  return area;
}

std::uint8_t blend_channel(std::uint8_t over, std::uint8_t under, std::uint8_t alpha) {
  // Adding 127 rounds to the nearest value: 200 over 100 at alpha 128 is (25600 + 12700 + 127) /
  // 255, which gives 150.
  return static_cast<std::uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
}

// Source-over of the straight-alpha RGBA layer onto the bitmap's pixels of `area`.
void lay_over(LeafmillPdfiumBitmap& bitmap, const PixelArea& area, const weft::Words& layer, bool rgba_order) {
  const std::size_t layer_row = static_cast<std::size_t>(area.width()) * 4;
  for (int y = 0; y < area.height(); ++y) {
    // Layer rows are packed with no padding, while bitmap rows are `stride` bytes apart, so each
    // row start is worked out separately.
    const std::uint8_t* from = reinterpret_cast<const std::uint8_t*>(layer.data()) + static_cast<std::size_t>(y) * layer_row;
    std::uint8_t* to = bitmap.bytes.data() + static_cast<std::size_t>(area.top + y) * static_cast<std::size_t>(bitmap.stride) +
                       static_cast<std::size_t>(area.left) * 4;
    for (int x = 0; x < area.width(); ++x, from += 4, to += 4) {
      const std::uint8_t alpha = from[3];
      // Skipping only saves work: at alpha 0 the sums below would give back every byte unchanged.
      if (alpha == 0) continue;
      const std::uint8_t red = from[0], green = from[1], blue = from[2];
      const std::uint8_t ordered[3] = {rgba_order ? red : blue, green, rgba_order ? blue : red};
      for (int c = 0; c < 3; ++c) to[c] = blend_channel(ordered[c], to[c], alpha);
      // Cannot pass 255: an opaque pixel stays 255, and 128 over 128 gives 128 + 64 = 192.
      to[3] = static_cast<std::uint8_t>(alpha + (to[3] * (255 - alpha) + 127) / 255);
    }
  }
}

}  // namespace

void render_page(LeafmillPdfiumBitmap& bitmap, LeafmillPdfiumPage& page, const FS_MATRIX& matrix, const FS_RECTF& clip,
                 int flags, std::chrono::milliseconds limit) {
  // Testing !(a > 0) rather than a <= 0 also refuses NaN, and a NaN in b or c counts as non-zero.
  if (matrix.b != 0 || matrix.c != 0 || !(matrix.a > 0) || !(matrix.d > 0) || !std::isfinite(matrix.a) ||
      !std::isfinite(matrix.d) || !std::isfinite(matrix.e) || !std::isfinite(matrix.f))
    return;
  const PixelArea area = clip_area(bitmap, clip);
  if (area.width() <= 0 || area.height() <= 0) return;

  weft::RenderSettings render;
  render.scale_x = matrix.a;
  render.scale_y = matrix.d;
  render.width = static_cast<std::uint32_t>(area.width());
  render.height = static_cast<std::uint32_t>(area.height());
  // Fully transparent, so the bitmap shows through wherever the page draws nothing.
  render.background = {0, 0, 0, 0};
  // The scaled page position that falls on the layer's left edge: an area starting at 100 with a
  // translation of 30 gives 70.
  render.offset_x = static_cast<float>(area.left) - matrix.e;
  render.offset_y = static_cast<float>(area.top) - matrix.f;

  weft::InterpreterSettings settings;
  // Only what the file's normal appearances hold, by the screen rules.
  settings.context_flags[0] = (flags & FPDF_ANNOT) != 0;
  settings.context_flags[1] = false;
  settings.context_flags[2] = false;
  settings.context_flags[3] = false;
  weft::Words layer;
  {
    // The inner scope ends the deadline once rasterizing is over, so the blending is not timed.
    weft::RunDeadline deadline(limit);
    settings.cancel_flag = deadline.start();
    layer = weft::rasterize_page(*page.document->parse, page.info, page.document->cache, settings, render);
  }
  lay_over(bitmap, area, layer, (flags & FPDF_REVERSE_BYTE_ORDER) != 0);
  // Laid over: the next page draws into the same memory.
  weft::keep_spare_words(std::move(layer));
}

}  // namespace leafmill::pdfium
