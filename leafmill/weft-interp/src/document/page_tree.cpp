/*
 * Flattens the page tree into a list of pages and derives each page's geometry. walk goes down
 * depth first, handing each node's merged attributes to its kids, and make_page fixes them into a
 * PageInfo at the leaves. The transform and bounds functions then work from that PageInfo alone,
 * both starting from the same visible box.
 */
#include "document/page_tree.hpp"

#include <cmath>
#include <unordered_set>

namespace weft {
namespace {

struct Inherited {
    ObjectRef resources;
    std::optional<Rect> media_box;
    std::optional<Rect> crop_box;
    std::optional<double> rotate;
};

// Shared by the whole recursion. Nodes are told apart by address, so a repeat is noticed when the
// source returns the same object for it; the depth limit bounds the walk in any case.
struct Walk {
    const ObjectSource& source;
    std::vector<PageInfo>& pages;
    std::unordered_set<const PdfObject*> seen;
};

// A page box, unless it encloses nothing: such a box counts as absent.
std::optional<Rect> page_box(const ObjectSource& source, const ObjectRef& node, std::string_view key) {
    const auto box = rect_value(source, entry(source, node, key));
    if (box && box->x1 > box->x0 && box->y1 > box->y0) return box;
    return std::nullopt;
}

// Works on its own copy, so one kid's values never reach its siblings. An unusable box leaves the
// inherited one in place, but any numeric /Rotate replaces it: 45 under a parent's 90 ends as no
// turn.
Inherited inherit(const ObjectSource& source, const ObjectRef& node, Inherited from) {
    if (const auto resources = entry(source, node, "Resources"); dictionary_of(resources.get())) from.resources = resources;
    if (const auto box = page_box(source, node, "MediaBox")) from.media_box = box;
    if (const auto box = page_box(source, node, "CropBox")) from.crop_box = box;
    if (const auto rotate = number_value(entry(source, node, "Rotate").get())) from.rotate = rotate;
    return from;
}

PageInfo make_page(const ObjectSource& source, const ObjectRef& node, const Inherited& attributes) {
    PageInfo page;
    page.dictionary = node;
    page.resources = attributes.resources;
    if (attributes.media_box) page.media_box = *attributes.media_box;
    // Must follow the media box assignment, since it falls back to that result.
    page.crop_box = attributes.crop_box.value_or(page.media_box);
    const auto unit = number_value(entry(source, node, "UserUnit").get());
    if (unit && *unit > 0 && std::isfinite(*unit)) page.user_unit = static_cast<float>(*unit);
    // -90 gives -1, and adding 4 before the last remainder makes it 3, because % keeps the sign in
    // C++. 450 gives 5, then 1.
    const double rotate = attributes.rotate.value_or(0);
    // Only multiples of 90 turn the page; anything else counts as no turn.
    if (std::isfinite(rotate) && std::fmod(rotate, 90) == 0) page.rotate = static_cast<int>(((static_cast<long long>(rotate / 90) % 4) + 4) % 4);
    return page;
}

void walk(Walk& w, const ObjectRef& node, const Inherited& parent, std::size_t depth) {
    if (!node || depth > kMaxPageTreeDepth || w.pages.size() >= kMaxPages || !w.seen.insert(node.get()).second) return;
    const auto attributes = inherit(w.source, node, parent);
    const auto kids = entry(w.source, node, "Kids");
    const auto type = name_text(entry(w.source, node, "Type").get());
    const auto* array = kids ? kids->as<PdfArray>() : nullptr;
    // /Type decides before /Kids: a node typed Page is a leaf even with kids, while an untyped
    // node with a kids array is an inner node. A dictionary with neither sign is taken as a page.
    if (type == "Pages" || (type != "Page" && array)) {
        if (!array) return;
        for (const auto& kid : *array) walk(w, resolve(w.source, alias(kids, kid)), attributes, depth + 1);
        return;
    }
    if (dictionary_of(node.get())) w.pages.push_back(make_page(w.source, node, attributes));
}

}  // namespace

std::vector<PageInfo> collect_pages(const ObjectSource& source, const ObjectRef& catalog) {
    std::vector<PageInfo> pages;
    Walk w{source, pages, {}};
    walk(w, entry(source, catalog, "Pages"), Inherited{}, 0);
    return pages;
}

Rect visible_box(const PageInfo& page) {
    Rect box = intersect(page.crop_box, page.media_box);
    // Boxes that do not overlap can leave x1 below x0; raising it gives zero width, never a
    // negative one.
    if (box.x1 < box.x0) box.x1 = box.x0;
    if (box.y1 < box.y0) box.y1 = box.y0;
    return box;
}

Matrix initial_page_transform(const PageInfo& page) {
    const Rect box = visible_box(page);
    const double width = box.x1 - box.x0, height = box.y1 - box.y0;
    // Flip to a y-down frame at the box's top-left corner.
    Matrix m{1, 0, 0, -1, -box.x0, box.y1};
    switch (page.rotate) {
        // On a 612 by 792 page, the lower-left corner is at (0,792) after the flip and moves to
        // (0,0) here, so the result is 792 wide and 612 high.
        case 1: m = concat(m, Matrix{0, 1, -1, 0, height, 0}); break;
        case 2: m = concat(m, Matrix{-1, 0, 0, -1, width, height}); break;
        case 3: m = concat(m, Matrix{0, -1, 1, 0, 0, width}); break;
        default: break;
    }
    const double unit = page.user_unit;
    // Scaled last, so the offsets above stay in unscaled units.
    return concat(m, Matrix{unit, 0, 0, unit, 0, 0});
}

Rect page_bounds(const PageInfo& page) { return transform_rect(initial_page_transform(page), visible_box(page)); }

}  // namespace weft
