#pragma once
// Decoded images of one worker, so that the tiles of a page decode an image once. Bounded in
// bytes: the oldest entries leave first.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <tuple>

#include "paint/raster_image.hpp"

namespace weft {

inline constexpr std::uint64_t kImageCacheBytes = 256ull << 20;

struct ImageKey {
    std::uint64_t object = 0;  // number and generation of the image XObject
    std::uint32_t width = 0, height = 0;  // the grid it was decoded to
    auto operator<=>(const ImageKey&) const = default;
};

class ImageCache {
public:
    explicit ImageCache(std::uint64_t budget = kImageCacheBytes) : budget_(budget) {}
    std::shared_ptr<const RasterImage> find(const ImageKey& key) const;
    // An image larger than the whole budget is not kept.
    void add(const ImageKey& key, std::shared_ptr<const RasterImage> image);

private:
    std::uint64_t budget_, used_ = 0;
    std::map<ImageKey, std::shared_ptr<const RasterImage>> images_;
    std::deque<ImageKey> order_;  // oldest first
};

}  // namespace weft
