#pragma once
// Reduced images kept for the page a device draws, so that an image drawn again at the same scale
// and the same fraction of a pixel (a logo repeated at whole-pixel steps, a page drawn over one
// image twice) is neither decoded nor reduced again.
#include <cstdint>
#include <deque>

#include "paint/raster_image.hpp"
#include "raster/pixels/image_reduce.hpp"

namespace weft {

// Bytes of reduced images a device keeps within its page; the oldest leave first.
inline constexpr std::uint64_t kMaxReducedImageBytes = 32ull << 20;

// An image object's grid, reduced.
struct ReducedKey {
    ImageOrigin origin;
    std::uint32_t width = 0, height = 0;  // the grid
    Reduction reduction;
    bool operator==(const ReducedKey&) const = default;
};

class ReducedImages {
public:
    ReducedImages() = default;
    ~ReducedImages();
    ReducedImages(const ReducedImages&) = delete;
    ReducedImages& operator=(const ReducedImages&) = delete;

    const RasterImage* find(const ReducedKey& key) const;
    // Keeps `image` under `key` and returns it there, the oldest leaving to make room; null, the
    // image left as it was, when it alone is larger than the bound.
    const RasterImage* keep(const ReducedKey& key, RasterImage&& image);

private:
    struct Entry {
        ReducedKey key;
        RasterImage image;
    };
    std::deque<Entry> kept_;  // oldest first
    std::uint64_t bytes_ = 0;
};

}  // namespace weft
