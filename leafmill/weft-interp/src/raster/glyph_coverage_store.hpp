#pragma once
// The coverage of filled glyphs shared by the workers of one pool: a glyph is filled by the first
// worker that draws it and kept here; the others take its place instead of filling it again. With
// four workers each filling every glyph of a document for itself, filling took a twentieth of their
// time, and its memory was held four times. Past the budget, the store starts afresh; the coverage
// it dropped lives on until the workers that still point into it begin their next page.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "raster/glyph_masks.hpp"

namespace weft {

struct SharedGlyphMask {
    GlyphMask mask;
    std::shared_ptr<const GlyphCoverage> coverage;  // holding the mask's bytes
};

class GlyphCoverageStore {
public:
    explicit GlyphCoverageStore(std::size_t budget) : budget_(budget) {}
    std::optional<SharedGlyphMask> find(const GlyphMaskKey& key);
    // As GlyphCoverage::add; the one kept already when another worker kept the key meanwhile.
    SharedGlyphMask keep(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height);
    std::shared_ptr<const GlyphCoverage> current();
    // The glyphs the workers filled and handed in, kept or found kept already.
    std::size_t filled();

private:
    std::mutex lock_;
    std::size_t filled_ = 0;
    std::shared_ptr<GlyphCoverage> coverage_ = std::make_shared<GlyphCoverage>();
    std::size_t budget_;
};

// What one worker's kept coverage may take: the glyphs of a text page at 150 dpi, whose coverage
// takes four times its room at 72 dpi. With 2 MiB a text page dropped it all part way and filled
// its glyphs again, a fifth of its time. A store shared by workers has this much for each.
inline constexpr std::size_t kMaxGlyphCoverageBytes = 8 << 20;

}  // namespace weft
