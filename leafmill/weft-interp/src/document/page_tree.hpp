#pragma once
// The page tree: pages in order with their inherited attributes.
#include <cstdint>
#include <vector>

#include "geometry/matrix.hpp"
#include "objects/object_source.hpp"
#include "pdf_limits.hpp"

namespace weft {

struct PageInfo {
    ObjectRef dictionary;
    ObjectRef resources;  // inherited when the page has none
    Rect media_box{0, 0, 612, 792};
    Rect crop_box{0, 0, 612, 792};  // the media box when absent
    float user_unit = 1;
    int rotate = 0;  // quarter turns clockwise, 0 to 3
};

inline constexpr std::size_t kMaxPages = 1 << 20;

// The pages under the catalog's /Pages in document order. Nodes met twice (cycles, shared
// kids) are skipped, as are kids that are neither page nor node. Resources, MediaBox, CropBox
// and Rotate are inherited from the nodes above. A box that encloses nothing counts as absent.
std::vector<PageInfo> collect_pages(const ObjectSource& source, const ObjectRef& catalog);

// The visible box: the crop box intersected with the media box (an empty intersection keeps
// zero width or height).
Rect visible_box(const PageInfo& page);
// User space to page space: origin at the top-left corner of the visible box, y downward,
// the page's rotation applied, one unit per point times the user unit.
Matrix initial_page_transform(const PageInfo& page);
// The visible box in page space.
Rect page_bounds(const PageInfo& page);

}  // namespace weft
