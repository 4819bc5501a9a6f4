#pragma once
// The coverage of glyphs already filled, kept from page to page of one worker: text repeats the
// same few glyphs at the same size, and rasterising each one again was most of a text page's time.
// A glyph's coverage serves wherever the same glyph of the same face lands at the same size and
// turn on the device, with its origin in the same quarter of a pixel each way.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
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
    cairo_surface_t* coverage;  // A8, owned by the store
    int left, top;              // from the whole pixel of the glyph's origin
    // The coverage's bytes, read without asking Cairo at every glyph.
    const std::uint8_t* pixels;
    int stride, width, height;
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
    // `top`) from the origin's pixel; null when Cairo could not make the copy. Past the store's
    // budget everything kept before is dropped.
    const GlyphMask* keep(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height);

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
    void forget();

    std::vector<Kept> kept_;
    std::vector<std::uint32_t> slots_;  // a power of two of them, at most half used: 0 free, else a place in kept_ plus 1
    std::size_t bytes_ = 0;
};

}  // namespace weft
