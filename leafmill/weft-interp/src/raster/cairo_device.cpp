// The Cairo device: set-up, saved states, clips, and how each painting reaches the surface.
#include "raster/cairo_device_internal.hpp"

#include "raster/blend_directly.hpp"

#include <algorithm>
#include <cmath>

namespace weft {
namespace {

// Whether the context's source is already this colour: a new one would be made and the old one
// freed through Cairo's process-wide pattern pool, for every glyph of a line of text.
bool source_is_colour(cairo_t* cairo, double r, double g, double b, double a) {
    cairo_pattern_t* source = cairo_get_source(cairo);
    double sr = 0, sg = 0, sb = 0, sa = 0;
    return cairo_pattern_get_type(source) == CAIRO_PATTERN_TYPE_SOLID && cairo_pattern_get_rgba(source, &sr, &sg, &sb, &sa) == CAIRO_STATUS_SUCCESS &&
           sr == r && sg == g && sb == b && sa == a;
}

}  // namespace

CairoDevice::CairoDevice(cairo_t* cairo, const DeviceSpace& space, bool quick, GlyphMasks& glyph_masks)
    : cairo_(cairo), space_(space), quick_(quick), compositor_(cairo, quick, glyph_masks) {
    cairo_set_antialias(cairo_, quick ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
}

void CairoDevice::clip_to_page(const Rect& page_rect) { clip_path(rectangle_path(page_rect), false); }

CairoDevice::~CairoDevice() {
    // A run that stopped while drawing a soft mask or cell leaves its context open.
    while (!outer_contexts_.empty()) leave_inner_context();
}

void CairoDevice::leave_inner_context() {
    const OuterContext outer = outer_contexts_.back();
    outer_contexts_.pop_back();
    cairo_destroy(cairo_);
    cairo_ = outer.cairo;
    saved_ = outer.saves;
    saved_masks_.resize(outer.masks);
    // Saves the inner context left open go with it; a box lost to a stray restore there is taken
    // for some shape.
    compositor_.keep_saved_clips(outer.saves);
}

void CairoDevice::restore_to(std::size_t saves) {
    while (saved_ > saves) {
        // Restoring in an error state does nothing, but the counts still follow.
        cairo_restore(cairo_);
        --saved_;
        mask_ = std::move(saved_masks_.back());
        saved_masks_.pop_back();
        compositor_.restore_clip();
    }
}

void CairoDevice::save_state() {
    if (!usable()) return;
    cairo_save(cairo_);
    ++saved_;
    saved_masks_.push_back(mask_);
    compositor_.save_clip();
}

void CairoDevice::restore_state() {
    if (!usable() || saved_ == 0) return;
    cairo_restore(cairo_);
    --saved_;
    mask_ = std::move(saved_masks_.back());
    saved_masks_.pop_back();
    compositor_.restore_clip();
}

void CairoDevice::clip_path(const Path& page_space_path, bool even_odd) {
    if (!usable()) return;
    const Path& placed = place(page_space_path, Matrix{space_.scale_x, 0, 0, space_.scale_y, 0, 0});
    if (outer_contexts_.empty()) compositor_.clip(placed);
    set_path(placed);
    cairo_set_fill_rule(cairo_, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cairo_);
}

void CairoDevice::set_paint(const Paint& paint, const Composite& composite) {
    const double alpha = drawing_alpha(composite);
    cairo_pattern_t* gradient = !paint.gradient             ? nullptr
                                : paint.gradient->background ? over_background(*paint.gradient, alpha)
                                                             : gradient_pattern(*paint.gradient, alpha);
    if (gradient) {
        cairo_set_source(cairo_, gradient);
        cairo_pattern_destroy(gradient);
    } else if (paint.tile) {
        cairo_set_source(cairo_, static_cast<const CairoTile&>(*paint.tile).pattern);
    } else if (const double a = paint.gradient ? 0.0 : alpha; !source_is_colour(cairo_, paint.color.r, paint.color.g, paint.color.b, a)) {
        cairo_set_source_rgba(cairo_, paint.color.r, paint.color.g, paint.color.b, a);
    }
    cairo_set_operator(cairo_, drawing_operator(composite));
}

cairo_operator_t CairoDevice::compositing(BlendMode blend) const {
    // In a knockout group each object replaces what the group drew before it where it covers
    // it, as if composited onto the group's backdrop alone; normally composited, or blended with
    // the clear backdrop of an isolated group, it shows as itself.
    if (in_knockout() && (blend == BlendMode::Normal || !groups_.back().backdrop)) return CAIRO_OPERATOR_SOURCE;
    return operator_of(blend);
}

bool CairoDevice::in_knockout() const {
    const std::size_t outer_groups = outer_contexts_.empty() ? 0 : outer_contexts_.back().groups;
    return groups_.size() > outer_groups && groups_.back().knockout;
}

CairoDevice::Composite CairoDevice::begin_painting(BlendMode blend, double alpha, bool masked, const PixelBox* box) {
    Composite composite{Composite::Way::Direct, blend, std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0, masked ? mask_.get() : nullptr};
    // Under a soft mask, a member of a knockout group covers what the group drew before it.
    if (composite.mask) composite.way = Composite::Way::Masked;
    else if (in_knockout() && blend != BlendMode::Normal && groups_.back().backdrop) composite.way = Composite::Way::Knockout;
    if (composite.way == Composite::Way::Knockout && box) {
        cairo_save(cairo_);
        cairo_rectangle(cairo_, box->left, box->top, box->width(), box->height());
        cairo_clip(cairo_);
        composite.within = true;
    }
    if (composite.way != Composite::Way::Direct) cairo_push_group(cairo_);
    return composite;
}

cairo_operator_t CairoDevice::drawing_operator(const Composite& composite) const {
    return composite.way == Composite::Way::Direct ? compositing(composite.blend) : CAIRO_OPERATOR_OVER;
}

double CairoDevice::drawing_alpha(const Composite& composite) { return composite.way == Composite::Way::Knockout ? 1 : composite.alpha; }

void CairoDevice::end_painting(const Composite& composite) {
    if (composite.way == Composite::Way::Direct) return;
    cairo_pattern_t* drawn = cairo_pop_group(cairo_);
    if (composite.way == Composite::Way::Knockout) {
        knock_out(drawn, composite);
        if (composite.within) cairo_restore(cairo_);
    } else if (!blend_directly(cairo_, drawn, mask_surface(*composite.mask), 1, composite.blend)) {
        cairo_set_source(cairo_, drawn);
        cairo_set_operator(cairo_, operator_of(composite.blend));
        cairo_mask_surface(cairo_, mask_surface(*composite.mask), 0, 0);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
    }
    cairo_pattern_destroy(drawn);
}

}  // namespace weft
