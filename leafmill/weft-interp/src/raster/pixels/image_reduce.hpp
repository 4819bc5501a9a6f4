#pragma once
// Images drawn upright and smaller than their pixels, averaged once straight onto the device pixels
// they cover, which are then only copied: Cairo's downscaling filter weighs every sample of a wide
// footprint for every device pixel, and costs most of a photo page.
#include <cstdint>
#include <optional>

#include "geometry/matrix.hpp"
#include "paint/raster_image.hpp"

namespace weft {

// Drawn at fewer device pixels per image pixel than this along an axis, an image is reduced along
// it: below it Cairo's filter is a convolution over a wide footprint, the most of a photo page's
// time. Along an axis drawn nearer its size or larger, its samples are kept, and Cairo's filter,
// bilinear there, takes them the rest of the way.
inline constexpr double kReducedScale = 0.75;

// Most pixels of a reduced image: one drawn far beyond any page is drawn from its grid. The same for
// a page and each of its tiles, so that they draw the same.
inline constexpr std::uint64_t kMaxReducedPixels = 4096ull * 4096;

// One axis of a reduction: reduced sample k stands for the source span
// [origin + k * step, origin + (k + 1) * step) as far as it lies within the source's samples, and
// is their mean over it. `step`, source samples a reduced one, is more than one, or one exactly
// with `origin` 0 along an axis whose samples are kept.
struct ReducedAxis {
    double origin = 0, step = 1;
    std::uint32_t samples = 0;
    bool operator==(const ReducedAxis&) const = default;
};

struct Reduction {
    ReducedAxis across, down;
    bool operator==(const Reduction&) const = default;
};

// A reduction and where it lands: `to_device` maps reduced pixels to full-page device pixels.
struct PlacedReduction {
    Reduction reduction;
    Matrix to_device;
};

// How an image of `width` x `height` placed by `to_device` (its pixels to full-page device pixels)
// is reduced: drawn upright at less than kReducedScale along an axis, onto the device pixels it
// touches there, which its reduction then places by whole pixels; along the other axis, drawn at
// kReducedScale or more, kept. None otherwise (turned or skewed images keep Cairo's filter), or when the reduction would
// hold more than kMaxReducedPixels.
std::optional<PlacedReduction> plan_reduction(std::uint32_t width, std::uint32_t height, const Matrix& to_device);

// The image averaged down as `reduction` says, colour premultiplied as the image's. An image made
// by rows is read once, top to bottom. None when its rows are cancelled.
std::optional<RasterImage> reduce_image(const RasterImage& image, const Reduction& reduction);

}  // namespace weft
