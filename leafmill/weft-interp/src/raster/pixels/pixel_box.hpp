#pragma once
// The pixel layer's one box: whole pixels of a surface, left and top inside, right and bottom outside.
#include <algorithm>

namespace weft {

struct PixelBox {
    int left = 0, top = 0, right = 0, bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return left >= right || top >= bottom; }
    bool operator==(const PixelBox&) const = default;
};

// The pixels in both boxes; an empty box when they do not meet.
inline PixelBox meet(const PixelBox& a, const PixelBox& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The box moved by (`dx`, `dy`) pixels.
inline PixelBox moved(const PixelBox& box, int dx, int dy) { return {box.left + dx, box.top + dy, box.right + dx, box.bottom + dy}; }

}  // namespace weft
