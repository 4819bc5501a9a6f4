#include "raster/glyph_masks.hpp"

#include <bit>
#include <cstring>
#include <functional>

namespace weft {
namespace {

// What one worker's kept coverage may take: the glyphs of a text page at 150 dpi, whose coverage
// takes four times its room at 72 dpi. With 2 MiB a text page dropped it all part way and filled
// its glyphs again, a fifth of its time.
constexpr std::size_t kBudget = 8 << 20;
constexpr std::size_t kOverhead = 1024;  // a Cairo surface, its pixman image and the map's node

}  // namespace

GlyphMasks::~GlyphMasks() { forget(); }

std::size_t GlyphMasks::KeyHash::operator()(const GlyphMaskKey& key) const {
    std::size_t h = std::hash<std::uint64_t>{}(key.face_serial);
    const auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(key.index);
    mix(static_cast<std::uint64_t>((key.step_x * kGlyphSteps + key.step_y) * 2 + key.quick));
    // Zero is added so that -0, equal to 0, hashes alike.
    for (const double v : {key.a, key.b, key.c, key.d}) mix(std::bit_cast<std::uint64_t>(v + 0.0));
    return h;
}

const GlyphMask* GlyphMasks::find(const GlyphMaskKey& key) const {
    const auto found = masks_.find(key);
    return found == masks_.end() ? nullptr : &found->second;
}

const GlyphMask* GlyphMasks::keep(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height) {
    cairo_surface_t* kept = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    if (cairo_surface_status(kept) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(kept);
        return nullptr;
    }
    const int from_stride = cairo_image_surface_get_stride(coverage), to_stride = cairo_image_surface_get_stride(kept);
    const unsigned char* from = cairo_image_surface_get_data(coverage);
    unsigned char* to = cairo_image_surface_get_data(kept);
    for (int row = 0; row < height; ++row)
        std::memcpy(to + static_cast<std::ptrdiff_t>(row) * to_stride, from + static_cast<std::ptrdiff_t>(row) * from_stride, static_cast<std::size_t>(width));
    cairo_surface_mark_dirty(kept);
    const std::size_t bytes = static_cast<std::size_t>(to_stride) * static_cast<std::size_t>(height) + kOverhead;
    if (bytes_ + bytes > kBudget) forget();
    const auto [at, added] = masks_.emplace(key, GlyphMask{kept, left, top, to, to_stride, width, height});
    if (added) bytes_ += bytes;
    else cairo_surface_destroy(kept);
    return &at->second;
}

void GlyphMasks::forget() {
    for (const auto& [key, mask] : masks_) cairo_surface_destroy(mask.coverage);
    masks_.clear();
    bytes_ = 0;
}

}  // namespace weft
