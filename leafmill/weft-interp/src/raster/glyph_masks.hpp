#pragma once
// The coverage of glyphs already filled, kept from page to page of one worker: text repeats the
// same few glyphs at the same size, and rasterising each one again was most of a text page's time.
// A glyph's coverage serves wherever the same glyph of the same face lands at the same size and
// turn on the device, with its origin in the same quarter of a pixel each way.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace weft {

// Where a glyph's origin may lie within a pixel, each way, for kept coverage to serve.
inline constexpr int kGlyphSteps = 4;

struct GlyphMaskKey {
    std::uint64_t face_serial;
    std::uint32_t index;
    int step_x, step_y;  // of kGlyphSteps within the pixel of the origin
    double a, b, c, d;   // glyph space to device pixels, without the move
    bool quick;          // drawn without anti-aliasing
    bool operator==(const GlyphMaskKey&) const = default;
};

struct GlyphMask {
    int left, top;  // from the whole pixel of the glyph's origin
    // The coverage's bytes (A8 rows as Cairo lays them out), in the store's own memory.
    const std::uint8_t* pixels;
    int stride, width, height;
    // Over `pixels`, made for the first glyph that is painted through Cairo; owned by the store.
    mutable cairo_surface_t* surface = nullptr;
};

class GlyphMasks {
public:
    GlyphMasks() = default;
    ~GlyphMasks();
    GlyphMasks(const GlyphMasks&) = delete;
    GlyphMasks& operator=(const GlyphMasks&) = delete;

    // Null when none is kept. What find and keep return holds until the next keep.
    const GlyphMask* find(const GlyphMaskKey& key) const;
    // Keeps a copy of the first `width` x `height` pixels of `coverage` (A8), placed at (`left`,
    // `top`) from the origin's pixel. Past the store's budget everything kept before is dropped.
    const GlyphMask& keep(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height);
    // The mask as a Cairo surface, for painting through Cairo: made once and kept with the mask.
    cairo_surface_t* surface_of(const GlyphMask& mask);

private:
    // Looked up once a glyph drawn: kept masks in one array, found through a table of their
    // places probed from the key's hash, where a node map's buckets, chains and division cost
    // several memory accesses.
    struct Kept {
        GlyphMaskKey key;
        GlyphMask mask;
    };
    static std::size_t hash(const GlyphMaskKey& key);
    // The slot holding `key`'s place, or the free one where it would go.
    std::size_t slot_of(const GlyphMaskKey& key) const;
    // Room for `bytes` of coverage, aligned for Cairo's rows, that lasts until `forget`.
    std::uint8_t* room_for(std::size_t bytes);
    void forget();

    std::vector<Kept> kept_;
    std::vector<std::uint32_t> slots_;  // a power of two of them, at most half used: 0 free, else a place in kept_ plus 1
    // The coverage of many glyphs in each block: a Cairo surface and an allocation a glyph took
    // three times the memory of the glyphs' own bytes.
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t block_used_ = 0, block_size_ = 0;  // of the last block
    std::size_t bytes_ = 0;
};

}  // namespace weft
