#pragma once
// Images drawn much smaller than their pixels, averaged down once to about the size they are drawn
// at, so that Cairo's filter only takes the last step: its own downscaling filter weighs every
// sample of a wide footprint for every device pixel, and costs most of a photo page.
#include <cstdint>
#include <optional>

#include "geometry/matrix.hpp"
#include "paint/raster_image.hpp"

namespace weft {

// Drawn at fewer device pixels per image pixel than this along an axis, Cairo filters with its
// downscaling convolution; at this or more, bilinearly.
inline constexpr double kBilinearScale = 0.75;

struct ImageSize {
    std::uint32_t width = 0, height = 0;
    auto operator<=>(const ImageSize&) const = default;
};

// The size an image of `size` placed by `to_device` (its pixels to device pixels) is reduced to:
// along each axis drawn at less than kBilinearScale, the whole device pixels it spans, never fewer
// than one; along the others its own. None when neither axis is reduced, or when the reduced image
// would hold more than `most_pixels`.
std::optional<ImageSize> reduced_size(ImageSize size, const Matrix& to_device, std::uint64_t most_pixels);

// The image averaged down to `size` (no larger than its own along either axis): each pixel the
// mean of the image's area it stands for, colour premultiplied as the image's. An image made by
// rows is read once, top to bottom. None when its rows are cancelled.
std::optional<RasterImage> reduce_image(const RasterImage& image, ImageSize size);

}  // namespace weft
