#pragma once
// What the Cairo device draws by its own paths rather than through Cairo's general ones, and what
// it keeps to do so: the page surface's pixels, where glyphs are laid straight with the colour last
// laid; the clip of the page's own context followed as a box; glyphs' kept coverage; the surface
// small fills are drawn on apart; and the images of the page reduced to the size they are drawn at.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "geometry/path.hpp"
#include "paint/paint.hpp"
#include "raster/glyph_masks.hpp"
#include "raster/pixels/clip_box.hpp"
#include "raster/pixels/pixel_rows.hpp"
#include "raster/reduced_images.hpp"

namespace weft {

class PageCompositor {
public:
    // `page` is the page's own context, whose target is laid onto straight when it is a plain
    // image surface of premultiplied words; `quick` turns anti-aliasing off. Filled glyphs'
    // coverage goes to and comes from `glyph_masks`, which outlives the compositor.
    PageCompositor(cairo_t* page, bool quick, GlyphMasks& glyph_masks);
    ~PageCompositor();
    PageCompositor(const PageCompositor&) = delete;
    PageCompositor& operator=(const PageCompositor&) = delete;

    // The clip box follows the page context's clips and saves: one box saved per save, put back
    // at its restore. A clip set while a soft mask or cell is drawn is not followed (nothing is
    // laid straight there), but their saves are.
    void clip(const Path& placed);
    void save_clip();
    void restore_clip();
    // The saved boxes back to `saves` of them, as when a context goes with the saves made in it; a
    // box lost to a stray restore there is taken for some shape.
    void keep_saved_clips(std::size_t saves);

    // Whether there are page pixels to lay glyphs onto.
    bool lays_straight() const { return page_pixels_.data != nullptr; }
    // What became of a glyph offered to be laid straight.
    enum class Laying {
        Done,          // laid, or wholly out of sight
        ThroughCairo,  // in sight, to be painted through Cairo
        NotBoxed,      // the clip is not a box there
    };
    // A kept glyph's coverage placed at (`x`, `y`) on the page surface, composited normally in a
    // solid colour at `alpha` within the clip box.
    Laying lay_glyph(const GlyphMask& mask, int x, int y, const Rgb& color, double alpha);
    GlyphMasks& glyph_masks() { return glyph_masks_; }

    // Where a small fill lands in whole pixels of the space its path is in, a pixel of room on
    // every side; nothing for a larger or empty path.
    static std::optional<PixelBox> small_fill_box(const Path& placed);
    // The coverage of a small fill within its box, on a surface of the compositor's own; it holds
    // until the next fill. Null when Cairo fails.
    cairo_surface_t* small_fill_coverage(const Path& placed, bool even_odd, const PixelBox& box);

    ReducedImages& reduced_images() { return reduced_; }

private:
    // The premultiplied pixel Cairo's compositor makes of the colour at `alpha`; nothing when Cairo fails.
    std::optional<std::uint32_t> straight_pixel(const Rgb& color, double alpha);

    bool quick_;
    // The page surface's pixels, where glyphs are laid without Cairo; no data when the target is
    // not a plain image surface of premultiplied words.
    cairo_surface_t* page_surface_ = nullptr;
    PixelRows page_pixels_{};
    ClipBox clip_box_;
    std::vector<ClipBox> saved_clip_boxes_;
    // The colour last laid straight and its pixel.
    struct StraightColour {
        Rgb color;
        double alpha = -1;
        std::uint32_t pixel = 0;
    } straight_colour_;
    GlyphMasks& glyph_masks_;
    // Where small fills are drawn, one after another: a surface and context made for each would
    // cost allocations and Cairo's process-wide object pools, which the pool's workers contend for.
    cairo_surface_t* coverage_surface_ = nullptr;
    cairo_t* coverage_cairo_ = nullptr;
    // Surfaces over the top-left corner of the coverage surface, by width and height: one made
    // and freed for every fill would cost more than the Cairo call that paints through it.
    std::map<std::pair<int, int>, cairo_surface_t*> coverage_corners_;
    ReducedImages reduced_;  // images of this page reduced to the size they are drawn at
};

}  // namespace weft
