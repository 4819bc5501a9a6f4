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
constexpr std::size_t kOverhead = 96;            // a mask's key, its place and its slots
constexpr std::size_t kSurfaceOverhead = 1024;  // a Cairo surface and its pixman image
constexpr std::size_t kFirstSlots = 1024;
constexpr std::size_t kBlockBytes = 64 << 10;
constexpr std::size_t kRowAlignment = 4;  // Cairo's rows and pixman's reads of them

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

std::uint8_t* GlyphMasks::room_for(std::size_t bytes) {
    bytes = (bytes + kRowAlignment - 1) & ~(kRowAlignment - 1);
    if (blocks_.empty() || block_size_ - block_used_ < bytes) {
        // A glyph larger than a block has one of its own.
        block_size_ = std::max(bytes, kBlockBytes);
        blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(block_size_));
        block_used_ = 0;
    }
    std::uint8_t* room = blocks_.back().get() + block_used_;
    block_used_ += bytes;
    return room;
}

const GlyphMask& GlyphMasks::keep(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height) {
    const int to_stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
    const std::size_t size = static_cast<std::size_t>(to_stride) * static_cast<std::size_t>(height);
    if (bytes_ + size + kOverhead > kBudget) forget();
    if ((kept_.size() + 1) * 2 > slots_.size()) {
        slots_.assign(std::max<std::size_t>(kFirstSlots, slots_.size() * 2), 0);
        for (std::size_t place = 0; place < kept_.size(); ++place) slots_[slot_of(kept_[place].key)] = static_cast<std::uint32_t>(place + 1);
    }
    std::uint32_t& slot = slots_[slot_of(key)];
    if (slot != 0) return kept_[slot - 1].mask;
    std::uint8_t* to = room_for(size);
    const int from_stride = cairo_image_surface_get_stride(coverage);
    const unsigned char* from = cairo_image_surface_get_data(coverage);
    for (int row = 0; row < height; ++row) {
        std::uint8_t* line = to + static_cast<std::ptrdiff_t>(row) * to_stride;
        std::memcpy(line, from + static_cast<std::ptrdiff_t>(row) * from_stride, static_cast<std::size_t>(width));
        std::fill(line + width, line + to_stride, std::uint8_t{0});
    }
    kept_.push_back({key, GlyphMask{left, top, to, to_stride, width, height}});
    slot = static_cast<std::uint32_t>(kept_.size());
    bytes_ += size + kOverhead;
    return kept_.back().mask;
}

cairo_surface_t* GlyphMasks::surface_of(const GlyphMask& mask) {
    if (!mask.surface) {
        // A surface Cairo could not make is kept too: painting through it puts the page's
        // drawing in error, which reports the page as not drawn completely.
        mask.surface = cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(mask.pixels), CAIRO_FORMAT_A8, mask.width, mask.height,
                                                           mask.stride);
        bytes_ += kSurfaceOverhead;
    }
    return mask.surface;
}

void GlyphMasks::forget() {
    for (const Kept& each : kept_)
        if (each.mask.surface) cairo_surface_destroy(each.mask.surface);
    kept_.clear();
    slots_.clear();
    blocks_.clear();
    block_used_ = block_size_ = 0;
    bytes_ = 0;
}

}  // namespace weft
