#pragma once
// The coverage of glyphs already filled, kept from page to page of one worker: text repeats the
// same few glyphs at the same size, and rasterising each one again was most of a text page's time.
// A glyph's coverage serves wherever the same glyph of the same face lands at the same size and
// turn on the device, with its origin in the same quarter of a pixel each way. The workers of a
// pool share what they fill through a store (`glyph_coverage_store.hpp`); each still keeps the
// places of the glyphs it drew, so that finding one again takes no lock.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fonts/face_identity.hpp"

namespace weft {

// Where a glyph's origin may lie within a pixel, each way, for kept coverage to serve.
inline constexpr int kGlyphSteps = 4;

struct GlyphMaskKey {
    FaceIdentity face;
    std::uint32_t index;
    int step_x, step_y;  // of kGlyphSteps within the pixel of the origin
    double a, b, c, d;   // glyph space to device pixels, without the move
    bool quick;          // drawn without anti-aliasing
    bool operator==(const GlyphMaskKey&) const = default;
};

struct GlyphMask {
    int left, top;  // from the whole pixel of the glyph's origin
    // The coverage's bytes (A8 rows as Cairo lays them out), in a GlyphCoverage's memory.
    const std::uint8_t* pixels;
    int stride, width, height;
    // Over `pixels`, made for the first time the glyph is painted through Cairo by one worker;
    // owned by that worker's GlyphMasks.
    mutable cairo_surface_t* surface = nullptr;
};

// Masks by key, found through a table of their places probed from the key's hash (a node map's
// buckets, chains and division cost several memory accesses a glyph), their bytes in blocks of
// many glyphs (a Cairo surface and an allocation a glyph took three times the glyphs' own bytes).
class GlyphCoverage {
public:
    // What keeping a glyph of `width` x `height` pixels adds to `bytes`, and keeping a place.
    static std::size_t bytes_to_add(int width, int height);
    static constexpr std::size_t kPlaceBytes = 112;  // a mask's key, its place and its slots
    // Null when none is kept. What find and add return holds until the next add or clear.
    const GlyphMask* find(const GlyphMaskKey& key) const;
    // A copy of the first `width` x `height` pixels of `coverage` (A8), placed at (`left`, `top`)
    // from the origin's pixel; the one kept already when the key is there.
    const GlyphMask& add(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height);
    // `mask` as it is, its bytes another coverage's.
    const GlyphMask& add_place(const GlyphMaskKey& key, const GlyphMask& mask);
    std::vector<const GlyphMask*> masks() const;
    std::size_t bytes() const { return bytes_; }
    void count_bytes(std::size_t bytes) { bytes_ += bytes; }
    void clear();

private:
    struct Kept {
        GlyphMaskKey key;
        GlyphMask mask;
    };
    static std::size_t hash(const GlyphMaskKey& key);
    // The slot holding `key`'s place, or the free one where it would go.
    std::size_t slot_of(const GlyphMaskKey& key) const;
    // The slot for `key`, the table grown first when it would be more than half used.
    std::uint32_t& slot_for(const GlyphMaskKey& key);
    // Room for `bytes` of coverage, aligned for Cairo's rows, that lasts until `clear`.
    std::uint8_t* room_for(std::size_t bytes);

    std::vector<Kept> kept_;
    std::vector<std::uint32_t> slots_;  // a power of two of them, at most half used: 0 free, else a place in kept_ plus 1
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t block_used_ = 0, block_size_ = 0;  // of the last block
    std::size_t bytes_ = 0;
};

class GlyphCoverageStore;

class GlyphMasks {
public:
    // With a store, the coverage filled is kept there, for every worker that shares it.
    explicit GlyphMasks(std::shared_ptr<GlyphCoverageStore> store = nullptr);
    ~GlyphMasks();
    GlyphMasks(const GlyphMasks&) = delete;
    GlyphMasks& operator=(const GlyphMasks&) = delete;

    // Null when none is kept, here or in the store. What find and keep return holds until the
    // next find, keep or page.
    const GlyphMask* find(const GlyphMaskKey& key);
    // Keeps a copy of the first `width` x `height` pixels of `coverage` (A8), placed at (`left`,
    // `top`) from the origin's pixel. Past the budget everything kept before is dropped.
    const GlyphMask& keep(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height);
    // The mask as a Cairo surface, for painting through Cairo: made once and kept with the mask.
    cairo_surface_t* surface_of(const GlyphMask& mask);
    // Before each page: the places of a store's coverage that it has since dropped are let go,
    // so that the dropped coverage is freed once no worker draws with it.
    void begin_page();

private:
    // Takes a store's mask (and the coverage holding it) as one of this worker's places.
    const GlyphMask& place(const GlyphMaskKey& key, const GlyphMask& mask, std::shared_ptr<const GlyphCoverage> from);
    void forget();

    std::shared_ptr<GlyphCoverageStore> store_;
    std::shared_ptr<const GlyphCoverage> shared_;  // the store's coverage that the places point into
    GlyphCoverage own_;  // the glyphs, or without a store only their places
};

}  // namespace weft
