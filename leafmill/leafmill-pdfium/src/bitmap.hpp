#pragma once
// Bitmaps of the stand-in library: 4 bytes a pixel, rows from the top, owned by the library.
#include <cstdint>
#include <memory>
#include <vector>

#include "leafmill/pdfium_entry_points.h"

struct LeafmillPdfiumBitmap {
  int width = 0, height = 0, stride = 0;
  std::vector<std::uint8_t> bytes;  // stride x height
};

namespace leafmill::pdfium {

// The largest bitmap made: what the callers' own pixel caps stay well inside of.
inline constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t{1} << 30;

// Null for any format but FPDFBitmap_BGRA, a caller's buffer, a side below 1, a stride shorter than a
// row, or more than kMaxBitmapBytes. The pixels start zero (transparent black).
std::unique_ptr<LeafmillPdfiumBitmap> create_bitmap(int width, int height, int format, const void* first_scan, int stride);
// Fills the part of the rectangle inside the bitmap with the colour 0xAARRGGBB.
void fill_rect(LeafmillPdfiumBitmap& bitmap, int left, int top, int width, int height, unsigned long argb);

}  // namespace leafmill::pdfium
