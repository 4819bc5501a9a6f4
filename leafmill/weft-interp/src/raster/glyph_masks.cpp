#include "raster/glyph_masks.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace weft {
namespace {

// What one worker's kept coverage may take: the glyphs of a text page at 150 dpi, whose coverage
// takes four times its room at 72 dpi. With 2 MiB a text page dropped it all part way and filled
// its glyphs again, a fifth of its time.
constexpr std::size_t kBudget = 8 << 20;
constexpr std::size_t kOverhead = 1024;  // a Cairo surface, its pixman image and its places
constexpr std::size_t kFirstSlots = 1024;

}  // namespace

GlyphMasks::~GlyphMasks() { forget(); }

std::size_t GlyphMasks::hash(const GlyphMaskKey& key) {
    std::uint64_t h = key.face_serial * 0x9e3779b97f4a7c15ULL;
    const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0xff51afd7ed558ccdULL; };
    mix(std::uint64_t{key.index} << 8 | static_cast<std::uint64_t>((key.step_x * kGlyphSteps + key.step_y) * 2 + key.quick));
    // Zero is added so that -0, equal to 0, hashes alike.
    for (const double v : {key.a, key.b, key.c, key.d}) mix(std::bit_cast<std::uint64_t>(v + 0.0));
    return static_cast<std::size_t>(h ^ h >> 29);
}

std::size_t GlyphMasks::slot_of(const GlyphMaskKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash(key) & mask;
    while (slots_[at] != 0 && !(kept_[slots_[at] - 1].key == key)) at = (at + 1) & mask;
    return at;
}

const GlyphMask* GlyphMasks::find(const GlyphMaskKey& key) const {
    if (slots_.empty()) return nullptr;
    const std::uint32_t place = slots_[slot_of(key)];
    return place != 0 ? &kept_[place - 1].mask : nullptr;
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
    if ((kept_.size() + 1) * 2 > slots_.size()) {
        slots_.assign(std::max<std::size_t>(kFirstSlots, slots_.size() * 2), 0);
        for (std::size_t place = 0; place < kept_.size(); ++place) slots_[slot_of(kept_[place].key)] = static_cast<std::uint32_t>(place + 1);
    }
    std::uint32_t& slot = slots_[slot_of(key)];
    if (slot != 0) {
        cairo_surface_destroy(kept);
        return &kept_[slot - 1].mask;
    }
    kept_.push_back({key, GlyphMask{kept, left, top, to, to_stride, width, height}});
    slot = static_cast<std::uint32_t>(kept_.size());
    bytes_ += bytes;
    return &kept_.back().mask;
}

void GlyphMasks::forget() {
    for (const Kept& each : kept_) cairo_surface_destroy(each.mask.coverage);
    kept_.clear();
    slots_.clear();
    bytes_ = 0;
}

}  // namespace weft
