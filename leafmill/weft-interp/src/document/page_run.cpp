/*
 * Runs a page's content and then its annotations through one interpreter. Both steps go through
 * guarded, which records an allocation failure in failure_ and makes later steps do nothing. The
 * annotation pass filters by flags, subtype and optional content, then either fills a highlight's
 * own shape or runs the appearance form, scaled and moved into the annotation's rectangle.
 */
#include "document/page_run.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace weft {
namespace {

constexpr std::int64_t kAnnotationHidden = 2, kAnnotationPrint = 4, kAnnotationNoView = 32;

// Screen rules: neither Hidden nor NoView. Print rules: Print set and not Hidden.
bool annotation_shown(std::int64_t flags, bool print_rules) {
    // Hidden wins under both rule sets: flags 6 (Hidden and Print) stay off even in print. Flags 0
    // show on screen but not in print.
    if (flags & kAnnotationHidden) return false;
    return print_rules ? (flags & kAnnotationPrint) != 0 : (flags & kAnnotationNoView) == 0;
}

// A highlight's quadrilaterals as one path; files write each quadrilateral's corners in Z order,
// so they are joined 1, 2, 4, 3.
Path quad_points_path(const std::vector<double>& points) {
    Path path;
    // Only whole groups of eight numbers count: 20 numbers give two quadrilaterals and the last
    // four are dropped. Fewer than eight give an empty path, which the caller tests for.
    for (std::size_t q = 0; q + 8 <= points.size(); q += 8) {
        const Point corner[4] = {{points[q], points[q + 1]}, {points[q + 2], points[q + 3]}, {points[q + 4], points[q + 5]}, {points[q + 6], points[q + 7]}};
        path.push_back({PathVerb::MoveTo, {corner[0]}});
        path.push_back({PathVerb::LineTo, {corner[1]}});
        // With corners (0,1), (1,1), (0,0), (1,0) this goes down the right side. Going to
        // corner[2] first would cross the shape into a bow tie.
        path.push_back({PathVerb::LineTo, {corner[3]}});
        path.push_back({PathVerb::LineTo, {corner[2]}});
        path.push_back({PathVerb::Close, {}});
    }
    return path;
}

// The normal appearance stream of an annotation: /AP /N, or its /AS state when /N holds several.
ObjectRef normal_appearance(const ObjectSource& source, const ObjectRef& annotation) {
    const auto normal = entry(source, entry(source, annotation, "AP"), "N");
    if (!normal || normal->as<PdfStream>()) return normal;
    // Without a stream directly under /N, the state name must pick one. No /AS, or a state that
    // leads to no stream, means there is no appearance.
    const auto state = name_text(entry(source, annotation, "AS").get());
    if (state.empty()) return nullptr;
    const auto chosen = entry(source, normal, state);
    return chosen && chosen->as<PdfStream>() ? chosen : nullptr;
}

// A highlight drawn from its quadrilaterals: its colour /C (gray, RGB or CMYK by the number of
// components, yellow when absent) with its opacity /CA, multiplied onto the page.
Paint highlight_paint(const ObjectSource& source, const ObjectRef& annotation) {
    Paint paint;
    // Stays in force for any component count other than 1, 3 or 4, an empty array included.
    paint.color = {1, 1, 0};
    const auto color = number_array(source, entry(source, annotation, "C"));
    if (color && color->size() == 1) paint.color = to_rgb(*device_gray(), *color);
    else if (color && color->size() == 3) paint.color = to_rgb(*device_rgb(), *color);
    else if (color && color->size() == 4) paint.color = to_rgb(*device_cmyk(), *color);
    const auto opacity = number_value(entry(source, annotation, "CA").get()).value_or(1);
    // Tested before clamping, because NaN compares false with both limits and would pass through.
    // A negative opacity becomes 0.
    paint.alpha = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1;
    paint.blend = BlendMode::Multiply;
    return paint;
}

Matrix matrix_entry(const ObjectSource& source, const ObjectRef& holder) {
    if (const auto m = number_array(source, entry(source, holder, "Matrix")); m && m->size() == 6)
        return {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
    return {};
}

}  // namespace

// Scales and moves only; any rotation stays in the form's own matrix. A box from (0,0) to (10,20)
// and a rectangle from (100,200) to (150,240) give scales 5 and 2 and offsets 100 and 200, so
// (10,20) lands on (150,240).
Matrix appearance_placement(const Rect& bbox, const Matrix& form_matrix, const Rect& rect) {
    const Rect box = transform_rect(form_matrix, bbox);
    const double width = box.x1 - box.x0, height = box.y1 - box.y0;
    // A box without width has no scale to derive, so it keeps 1 and is only moved; this also
    // avoids dividing by zero. Height is treated the same way.
    const double sx = width != 0 ? (rect.x1 - rect.x0) / width : 1;
    const double sy = height != 0 ? (rect.y1 - rect.y0) / height : 1;
    return {sx, 0, 0, sy, rect.x0 - box.x0 * sx, rect.y0 - box.y0 * sy};
}

// page_ is a reference, so the PageInfo must outlive this object.
PageRun::PageRun(const RunContext& context, const PageInfo& page)
    : context_(context), page_(page), interpreter_(context, initial_page_transform(page), page_bounds(page)) {}

template <class Step>
void PageRun::guarded(Step&& step) {
    // A failed content run therefore also suppresses the annotations. Exceptions other than
    // bad_alloc pass through to the caller.
    if (failure_) return;
    try {
        step();
    } catch (const std::bad_alloc&) {
        failure_ = std::string(kPageOutOfMemory);
        if (context_.settings.warning_sink && *context_.settings.warning_sink)
            (*context_.settings.warning_sink)(static_cast<std::uint8_t>(WarningKind::ContentIncomplete), kPageOutOfMemory);
    }
}

void PageRun::run_content() {
    guarded([this] { interpreter_.run_content(entry(context_.source, page_.dictionary, "Contents"), page_.resources); });
}

// Also true for an empty array or one whose annotations would all be skipped.
bool PageRun::has_annotations() const {
    const auto annots = entry(context_.source, page_.dictionary, "Annots");
    return annots && annots->as<PdfArray>();
}

void PageRun::run_annotations() {
    guarded([this] { run_annotation_forms(); });
}

void PageRun::run_annotation_forms() {
    const auto annots = entry(context_.source, page_.dictionary, "Annots");
    const auto* array = annots ? annots->as<PdfArray>() : nullptr;
    if (!array) return;
    for (const auto& item : *array) {
        // Asked before each annotation, so a halt during the content or an earlier form ends the
        // pass here.
        if (interpreter_.halted()) return;
        const auto annotation = resolve(context_.source, alias(annots, item));
        if (!dictionary_of(annotation.get())) continue;
        const auto flags = integer_of(entry(context_.source, annotation, "F").get()).value_or(0);
        if (!annotation_shown(flags, context_.settings.context_flags[1])) continue;
        if (is_name(entry(context_.source, annotation, "Subtype").get(), "Popup")) continue;
        // Read straight from the dictionary and not through entry, so the visibility check
        // receives the value as written, a reference included.
        if (const auto* oc = dictionary_of(annotation.get())->get("OC");
            oc && !optional_content_visible(context_.source, context_.optional_content, annotation, *oc))
            continue;
        const auto appearance = normal_appearance(context_.source, annotation);
        const auto rect = rect_value(context_.source, entry(context_.source, annotation, "Rect"));
        if (!appearance && context_.settings.context_flags[2] && is_name(entry(context_.source, annotation, "Subtype").get(), "Highlight")) {
            const auto quads = number_array(context_.source, entry(context_.source, annotation, "QuadPoints"));
            if (const Path path = quads ? quad_points_path(*quads) : Path{}; !path.empty()) {
                // Bounds are recorded even when the device does not paint.
                context_.device.record_path_bounds(path, initial_page_transform(page_));
                if (context_.device.paints()) context_.device.fill_path(path, initial_page_transform(page_), false, highlight_paint(context_.source, annotation));
            }
            // Such a highlight is finished here even when it has no usable quadrilaterals; /Rect
            // is not used in its place.
            continue;
        }
        if (!appearance || !rect) continue;
        // A form without a usable /BBox counts as a unit square, so its scales become the
        // rectangle's width and height.
        const auto bbox = rect_value(context_.source, entry(context_.source, appearance, "BBox")).value_or(Rect{0, 0, 1, 1});
        interpreter_.run_form(appearance, page_.resources, appearance_placement(bbox, matrix_entry(context_.source, appearance), *rect));
    }
}

}  // namespace weft
