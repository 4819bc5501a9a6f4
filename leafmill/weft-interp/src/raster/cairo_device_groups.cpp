// The Cairo device's transparency groups, knockout and soft masks.
#include "raster/cairo_device_internal.hpp"

#include "raster/blend_directly.hpp"
#include "raster/pixels/soft_mask_values.hpp"
#include "raster/spare_surface.hpp"
#include "raster/surface_difference.hpp"
#include "raster/surface_rows.hpp"

#include <algorithm>
#include <cmath>

namespace weft {

void CairoDevice::begin_group(double alpha, BlendMode blend, bool knockout, bool isolated) {
    // Cairo groups start clear. A group that sees its backdrop starts as a copy of it, so that
    // blend modes inside act against the backdrop, and its result then takes the backdrop's place
    // in proportion to the group's alpha; since the copy holds the backdrop already, this is only
    // done where the group itself composites normally and without knockout, and not as a member
    // of a knockout group, which sees only that group's backdrop. Other groups are drawn over a
    // clear backdrop; a knockout group keeps its backdrop for its members to blend with.
    const bool over_backdrop = !isolated && !knockout && blend == BlendMode::Normal && !in_knockout();
    std::shared_ptr<cairo_surface_t> backdrop;
    if (over_backdrop || (knockout && !isolated)) backdrop.reset(cairo_surface_reference(cairo_get_group_target(cairo_)), cairo_surface_destroy);
    cairo_push_group(cairo_);
    if (over_backdrop) {
        cairo_set_source_surface(cairo_, backdrop.get(), 0, 0);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cairo_);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
        backdrop.reset();
    }
    groups_.push_back({std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0, blend, knockout, over_backdrop, std::move(backdrop), mask_, saved_});
    mask_ = nullptr;  // a group starts without a soft mask; its own state sets one
}

void CairoDevice::end_group() {
    if (groups_.empty()) return;
    const Group group = groups_.back();
    groups_.pop_back();
    restore_to(group.saves);
    cairo_pattern_t* drawn = cairo_pop_group(cairo_);
    mask_ = group.mask;
    if (usable()) {
        // A member of a knockout group goes in by its shape, whatever its alpha.
        if (in_knockout() && !mask_) {
            knock_out(drawn, {Composite::Way::Knockout, group.blend, group.alpha, nullptr});
        } else {
            const Composite composite = begin_painting(group.blend, group.alpha);
            // SOURCE with an alpha moves the backdrop towards the group's result by that share.
            const cairo_operator_t op = group.over_backdrop ? CAIRO_OPERATOR_SOURCE : drawing_operator(composite);
            const bool blended = op == operator_of(group.blend) && blend_directly(cairo_, drawn, nullptr, drawing_alpha(composite), group.blend);
            if (!blended) {
                cairo_set_source(cairo_, drawn);
                cairo_set_operator(cairo_, op);
                cairo_paint_with_alpha(cairo_, drawing_alpha(composite));
                cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
            }
            end_painting(composite);
        }
    }
    cairo_pattern_destroy(drawn);
}

void CairoDevice::knock_out(cairo_pattern_t* drawn, const Composite& composite) {
    // What the group drew beneath goes where the member lies, at any opacity of the member.
    cairo_set_source(cairo_, drawn);
    cairo_set_operator(cairo_, CAIRO_OPERATOR_DEST_OUT);
    cairo_paint(cairo_);
    if (composite.blend != BlendMode::Normal && groups_.back().backdrop) {
        cairo_pattern_t* blended = blended_over_backdrop(drawn, composite.alpha, composite.blend);
        cairo_set_source(cairo_, blended);
        cairo_pattern_destroy(blended);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_ADD);
        cairo_paint(cairo_);
    } else {
        cairo_set_operator(cairo_, CAIRO_OPERATOR_ADD);
        cairo_paint_with_alpha(cairo_, composite.alpha);
    }
    cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
}

cairo_pattern_t* CairoDevice::blended_over_backdrop(cairo_pattern_t* member, double alpha, BlendMode blend) {
    cairo_surface_t* backdrop = groups_.back().backdrop.get();
    const auto over_backdrop = [&](cairo_operator_t op) {
        cairo_push_group(cairo_);
        cairo_set_source_surface(cairo_, backdrop, 0, 0);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cairo_);
        cairo_set_source(cairo_, member);
        cairo_set_operator(cairo_, op);
        cairo_paint_with_alpha(cairo_, alpha);
        return cairo_pop_group(cairo_);
    };
    // Blending keeps the backdrop where the member does not cover it; what DEST_OUT leaves of
    // the backdrop is exactly that part.
    cairo_pattern_t* blended = over_backdrop(operator_of(blend));
    cairo_pattern_t* left = over_backdrop(CAIRO_OPERATOR_DEST_OUT);
    cairo_surface_t *blended_surface = nullptr, *left_surface = nullptr;
    if (cairo_pattern_get_surface(blended, &blended_surface) == CAIRO_STATUS_SUCCESS &&
        cairo_pattern_get_surface(left, &left_surface) == CAIRO_STATUS_SUCCESS)
        subtract_surface(blended_surface, left_surface);
    cairo_pattern_destroy(left);
    return blended;
}

namespace {

// A surface the size of `like`, over kept memory when there is some: a page's soft masks are each
// the size of the page.
cairo_surface_t* page_sized_surface(cairo_format_t format, cairo_surface_t* like, bool cleared) {
    const int width = cairo_image_surface_get_width(like), height = cairo_image_surface_get_height(like);
    cairo_surface_t* surface = spare_words_surface(format, width, height, cleared);
    return surface ? surface : cairo_image_surface_create(format, width, height);
}

}  // namespace

void CairoDevice::begin_soft_mask() {
    cairo_surface_t* target = cairo_get_target(cairo_);
    cairo_surface_t* surface = page_sized_surface(CAIRO_FORMAT_ARGB32, target, false);
    outer_contexts_.push_back({cairo_, saved_, saved_masks_.size(), groups_.size()});
    cairo_ = cairo_create(surface);
    cairo_surface_destroy(surface);  // the context holds it
    // Cleared by Cairo, which then knows the surface is clear and composites onto it as onto a new
    // one (the first painting as a copy), so with the same roundings.
    cairo_set_operator(cairo_, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cairo_);
    cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(cairo_, quick_ ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    // The mask's group is drawn within the clip in force where the mask is set.
    cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(outer_contexts_.back().cairo);
    if (clips->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < clips->num_rectangles; ++i) {
            const auto& r = clips->rectangles[i];
            cairo_rectangle(cairo_, r.x, r.y, r.width, r.height);
        }
        cairo_clip(cairo_);
    }
    cairo_rectangle_list_destroy(clips);
    mask_ = nullptr;
}

std::shared_ptr<const SoftMask> CairoDevice::end_soft_mask(const SoftMaskStyle& style) {
    if (outer_contexts_.empty()) return nullptr;
    cairo_surface_t* drawn = cairo_surface_reference(cairo_get_target(cairo_));
    leave_inner_context();
    cairo_surface_flush(drawn);
    const bool drawn_whole = cairo_surface_status(drawn) == CAIRO_STATUS_SUCCESS;
    cairo_surface_t* mask = page_sized_surface(CAIRO_FORMAT_A8, drawn, !drawn_whole);  // else every pixel is written below
    if (drawn_whole && cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
        soft_mask_values(surface_rows(drawn), surface_rows(mask), style);
        cairo_surface_mark_dirty(mask);
    }
    cairo_surface_destroy(drawn);
    return std::make_shared<CairoSoftMask>(mask);
}

void CairoDevice::set_soft_mask(std::shared_ptr<const SoftMask> mask) { mask_ = std::move(mask); }

}  // namespace weft
