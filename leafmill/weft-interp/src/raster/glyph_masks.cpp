/*
 * Keeps glyph coverage under its key, so that a glyph is looked up instead of filled again.
 * GlyphCoverage appends masks to one vector, reaches them through an open-addressed table, and
 * copies their bytes into blocks that stay put. GlyphMasks looks in its own coverage first and
 * then in the store, if it has one; a mask from the store is entered as a place pointing into the
 * store's bytes, which `shared_` keeps alive. Masks are not dropped singly: `forget` lets them all
 * go, with the Cairo surfaces made over them.
 */
#include "raster/glyph_masks.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "raster/glyph_coverage_store.hpp"

namespace weft {
namespace {

constexpr std::size_t kSurfaceOverhead = 1024;  // a Cairo surface and its pixman image
// A power of two, and doubling keeps it one: `slot_of` masks the hash with the size less one.
constexpr std::size_t kFirstSlots = 1024;
constexpr std::size_t kBlockBytes = 64 << 10;
constexpr std::size_t kRowAlignment = 4;  // Cairo's rows and pixman's reads of them

}  // namespace

// Rows count at Cairo's stride, not their width: 5 x 10 pixels add 8 * 10 + 112 = 192 bytes.
std::size_t GlyphCoverage::bytes_to_add(int width, int height) {
    return static_cast<std::size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_A8, width)) * static_cast<std::size_t>(height) + kPlaceBytes;
}

std::size_t GlyphCoverage::hash(const GlyphMaskKey& key) {
    // A word of the face's digest spreads faces enough; the key's equality compares all of it.
    std::uint64_t h = key.face.words[0] * 0x9e3779b97f4a7c15ULL;
    const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0xff51afd7ed558ccdULL; };
    // Steps below 4 keep the last term under 32, clear of the index from bit 8 up: steps 3 and 2
    // with `quick` give (3 * 4 + 2) * 2 + 1 = 29.
    mix(std::uint64_t{key.index} << 8 | static_cast<std::uint64_t>((key.step_x * kGlyphSteps + key.step_y) * 2 + key.quick));
    // Zero is added so that -0, equal to 0, hashes alike.
    for (const double v : {key.a, key.b, key.c, key.d}) mix(std::bit_cast<std::uint64_t>(v + 0.0));
    // Multiplying carries bits only upwards, while `slot_of` takes the low ones, so the high bits
    // are folded down.
    return static_cast<std::size_t>(h ^ h >> 29);
}

// Needs a table that is not empty, hence the check in `find`; the probe ends because at least half
// the slots are free.
std::size_t GlyphCoverage::slot_of(const GlyphMaskKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash(key) & mask;
    while (slots_[at] != 0 && !(kept_[slots_[at] - 1].key == key)) at = (at + 1) & mask;
    return at;
}

std::uint32_t& GlyphCoverage::slot_for(const GlyphMaskKey& key) {
    // With 1024 slots, 512 masks fit and the 513th doubles the table. A key's slot depends on the
    // table's size, so the masks are all entered again.
    if ((kept_.size() + 1) * 2 > slots_.size()) {
        slots_.assign(std::max<std::size_t>(kFirstSlots, slots_.size() * 2), 0);
        for (std::size_t place = 0; place < kept_.size(); ++place) slots_[slot_of(kept_[place].key)] = static_cast<std::uint32_t>(place + 1);
    }
    return slots_[slot_of(key)];
}

const GlyphMask* GlyphCoverage::find(const GlyphMaskKey& key) const {
    if (slots_.empty()) return nullptr;
    const std::uint32_t place = slots_[slot_of(key)];
    return place != 0 ? &kept_[place - 1].mask : nullptr;
}

std::uint8_t* GlyphCoverage::room_for(std::size_t bytes) {
    bytes = (bytes + kRowAlignment - 1) & ~(kRowAlignment - 1);
    // What is left of the last block is given up rather than the block enlarged, as masks already
    // point into it.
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

const GlyphMask& GlyphCoverage::add(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height) {
    std::uint32_t& slot = slot_for(key);
    if (slot != 0) return kept_[slot - 1].mask;
    const int to_stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
    std::uint8_t* to = room_for(static_cast<std::size_t>(to_stride) * static_cast<std::size_t>(height));
    const int from_stride = cairo_image_surface_get_stride(coverage);
    const unsigned char* from = cairo_image_surface_get_data(coverage);
    for (int row = 0; row < height; ++row) {
        std::uint8_t* line = to + static_cast<std::ptrdiff_t>(row) * to_stride;
        std::memcpy(line, from + static_cast<std::ptrdiff_t>(row) * from_stride, static_cast<std::size_t>(width));
        // The block comes uninitialised, so the padding is cleared: a width of 5 has a stride of 8
        // and leaves 3 bytes.
        std::fill(line + width, line + to_stride, std::uint8_t{0});
    }
    kept_.push_back({key, GlyphMask{left, top, to, to_stride, width, height}});
    // Read after the push, so that the size is the new place plus 1.
    slot = static_cast<std::uint32_t>(kept_.size());
    bytes_ += bytes_to_add(width, height);
    return kept_.back().mask;
}

const GlyphMask& GlyphCoverage::add_place(const GlyphMaskKey& key, const GlyphMask& mask) {
    std::uint32_t& slot = slot_for(key);
    if (slot != 0) return kept_[slot - 1].mask;
    kept_.push_back({key, mask});
    slot = static_cast<std::uint32_t>(kept_.size());
    bytes_ += kPlaceBytes;
    return kept_.back().mask;
}

std::vector<const GlyphMask*> GlyphCoverage::masks() const {
    std::vector<const GlyphMask*> all;
    for (const Kept& each : kept_) all.push_back(&each.mask);
    return all;
}

void GlyphCoverage::clear() {
    kept_.clear();
    slots_.clear();
    blocks_.clear();
    block_used_ = block_size_ = 0;
    bytes_ = 0;
}

GlyphMasks::GlyphMasks(std::shared_ptr<GlyphCoverageStore> store) : store_(std::move(store)) {}

GlyphMasks::~GlyphMasks() { forget(); }

const GlyphMask& GlyphMasks::place(const GlyphMaskKey& key, const GlyphMask& mask, std::shared_ptr<const GlyphCoverage> from) {
    // Places point into one coverage of the store: when it has moved on, the older ones go.
    if (from != shared_) forget();
    if (own_.bytes() + GlyphCoverage::kPlaceBytes > kMaxGlyphCoverageBytes) forget();
    // Set only after both chances to `forget`, which resets it.
    shared_ = std::move(from);
    return own_.add_place(key, mask);
}

const GlyphMask* GlyphMasks::find(const GlyphMaskKey& key) {
    if (const GlyphMask* mask = own_.find(key)) return mask;
    if (!store_) return nullptr;
    auto shared = store_->find(key);
    if (!shared) return nullptr;
    return &place(key, shared->mask, std::move(shared->coverage));
}

const GlyphMask& GlyphMasks::keep(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height) {
    if (store_) {
        auto shared = store_->keep(key, coverage, left, top, width, height);
        return place(key, shared.mask, std::move(shared.coverage));
    }
    // The glyph is added whatever its size, so one larger than the whole budget is still kept,
    // alone.
    if (own_.bytes() + GlyphCoverage::bytes_to_add(width, height) > kMaxGlyphCoverageBytes) forget();
    return own_.add(key, coverage, left, top, width, height);
}

cairo_surface_t* GlyphMasks::surface_of(const GlyphMask& mask) {
    if (!mask.surface) {
        // A surface Cairo could not make is kept too: painting through it puts the page's
        // drawing in error, which reports the page as not drawn completely.
        mask.surface = cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(mask.pixels), CAIRO_FORMAT_A8, mask.width, mask.height,
                                                           mask.stride);
        // This may pass the budget, but nothing is dropped until a later `keep` or `place`, so
        // `mask` stays valid here.
        own_.count_bytes(kSurfaceOverhead);
    }
    return mask.surface;
}

void GlyphMasks::begin_page() {
    // Comparing addresses is enough: `shared_` keeps its coverage alive, so a newer one cannot
    // have the same address.
    if (store_ && shared_ && store_->current() != shared_) forget();
}

void GlyphMasks::forget() {
    // Surfaces go first, since they borrow pixels that the clear and the reset below may free.
    for (const GlyphMask* mask : own_.masks())
        if (mask->surface) cairo_surface_destroy(mask->surface);
    own_.clear();
    shared_.reset();
}

}  // namespace weft
