/*
 * Allocates zeroed pixel buffers and fills clipped rectangles in them. The checks made at creation
 * fix the geometry that filling relies on: a stride of at least four bytes a pixel and a buffer of
 * exactly stride times height bytes. Filling then needs no bounds check per pixel once its
 * rectangle is clipped.
 */
#include "bitmap.hpp"

#include <algorithm>
#include <cstring>

namespace leafmill::pdfium {

std::unique_ptr<LeafmillPdfiumBitmap> create_bitmap(int width, int height, int format, const void* first_scan, int stride) {
  if (format != FPDFBitmap_BGRA || first_scan != nullptr || width < 1 || height < 1) return nullptr;
  // Widened before multiplying: a width of 600,000,000 needs 2,400,000,000 bytes a row, which an
  // int cannot hold, so the next line refuses it.
  const std::int64_t row_bytes = std::int64_t{width} * 4;
  if (row_bytes > INT32_MAX) return nullptr;
  if (stride == 0) stride = static_cast<int>(row_bytes);
  if (stride < row_bytes) return nullptr;
  const auto total = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
  if (total > kMaxBitmapBytes) return nullptr;
  auto bitmap = std::make_unique<LeafmillPdfiumBitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->stride = stride;
  bitmap->bytes.assign(total, 0);
  return bitmap;
}

void fill_rect(LeafmillPdfiumBitmap& bitmap, int left, int top, int width, int height, unsigned long argb) {
  const std::int64_t x0 = std::max<std::int64_t>(left, 0), y0 = std::max<std::int64_t>(top, 0);
  // Summed in 64 bits so that a large left plus width cannot wrap. A negative width ends left of
  // where it starts and fills nothing.
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{left} + width, bitmap.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{top} + height, bitmap.height);
  if (x0 >= x1 || y0 >= y1) return;
  // The lowest byte goes first, so 0xFF102030 is stored as 30 20 10 FF: blue, green, red, alpha.
  const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 8),
                                 static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 24)};
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint8_t* row = bitmap.bytes.data() + y * bitmap.stride;
    for (std::int64_t x = x0; x < x1; ++x) std::memcpy(row + x * 4, pixel, 4);
  }
}

}  // namespace leafmill::pdfium
