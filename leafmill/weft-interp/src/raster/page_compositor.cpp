// The page compositor's page pixels, clip box and straight glyphs.
#include "raster/page_compositor.hpp"

#include "raster/pixels/compositor_pixel.hpp"
#include "raster/pixels/coverage_over.hpp"
#include "raster/surface_rows.hpp"

namespace weft {

// The target is borrowed, with no reference taken here and none dropped in the destructor, so it
// must outlive the compositor. A target failing the test below leaves the pixels null, and
// lays_straight() false.
PageCompositor::PageCompositor(cairo_t* page, bool quick, GlyphMasks& glyph_masks) : quick_(quick), glyph_masks_(glyph_masks) {
    cairo_surface_t* target = cairo_get_target(page);
    double offset_x = 0, offset_y = 0;
    cairo_surface_get_device_offset(target, &offset_x, &offset_y);
    // An offset surface would put a glyph's coordinates at other pixels than the ones indexed
    // directly.
    if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE && cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32 &&
        offset_x == 0 && offset_y == 0) {
        cairo_surface_flush(target);
        page_surface_ = target;
        page_pixels_ = surface_rows(target);
    }
}

// The corners are surfaces over the coverage surface's own memory, so they go before it.
PageCompositor::~PageCompositor() {
    for (const auto& [size, corner] : coverage_corners_) cairo_surface_destroy(corner);
    if (coverage_cairo_) cairo_destroy(coverage_cairo_);
    if (coverage_surface_) cairo_surface_destroy(coverage_surface_);
}

void PageCompositor::clip(const Path& placed) { clip_box_ = clipped_by(clip_box_, placed); }

void PageCompositor::save_clip() { saved_clip_boxes_.push_back(clip_box_); }

void PageCompositor::restore_clip() {
    if (saved_clip_boxes_.empty()) return;
    clip_box_ = saved_clip_boxes_.back();
    saved_clip_boxes_.pop_back();
}

// With saves = 2, three boxes lose the newest, and one box gains a shaped one above it. The
// current box stays as it is.
void PageCompositor::keep_saved_clips(std::size_t saves) { saved_clip_boxes_.resize(saves, ClipBox{.shaped = true}); }

PageCompositor::Laying PageCompositor::lay_glyph(const GlyphMask& mask, int x, int y, const Rgb& color, double alpha) {
    // Only read: the coverage is the kept glyph's.
    const PixelRows coverage{const_cast<std::uint8_t*>(mask.pixels), mask.stride, {x, y, x + mask.width, y + mask.height}};
    const auto part = unclipped_part(clip_box_, coverage.box, page_pixels_.box);
    if (!part) return Laying::NotBoxed;
    if (part->empty()) return Laying::Done;  // nothing in sight
    // Worked out only for a glyph in sight; on failure nothing has been written yet, so Cairo can
    // still paint it whole.
    const auto pixel = straight_pixel(color, alpha);
    if (!pixel) return Laying::ThroughCairo;
    // Cairo's pending drawing must reach memory before the direct write, and Cairo must then be
    // told which pixels changed.
    cairo_surface_flush(page_surface_);
    colour_over_through_coverage(page_pixels_, coverage, *pixel, *part);
    cairo_surface_mark_dirty_rectangle(page_surface_, part->left, part->top, part->width(), part->height());
    return Laying::Done;
}

std::optional<std::uint32_t> PageCompositor::straight_pixel(const Rgb& color, double alpha) {
    StraightColour& known = straight_colour_;
    // The initial alpha of -1 matches no alpha from 0 to 1, so the first colour is computed.
    if (known.alpha == alpha && known.color.r == color.r && known.color.g == color.g && known.color.b == color.b) return known.pixel;
    const auto pixel = compositor_pixel(color.r, color.g, color.b, alpha);
    // A failure is not kept: the earlier colour stays known and the next call tries again.
    if (pixel) known = {color, alpha, *pixel};
    return pixel;
}

}  // namespace weft
