#pragma once
// Samples into pixels: Decode arrays, colour, colour-key and alpha masks, and the reduction of
// the samples to the grid the image is drawn from.
#include <atomic>
#include <optional>
#include <vector>

#include "color/color_space.hpp"
#include "image/image_samples.hpp"
#include "paint/raster_image.hpp"

namespace weft {

// Alpha from samples of one component: alpha = from + sample / max * (to - from). A stencil
// mask whose decoded sample 0 paints is {1, 0}; a soft mask is {0, 1} read through its Decode.
struct AlphaSource {
    const ImageSamples* samples = nullptr;
    double from = 0, to = 1;
    std::optional<Rgb> matte;  // a soft mask's /Matte: the colour the image was premultiplied with
};

struct ImageColor {
    ColorSpaceRef space;
    std::vector<double> decode;  // two per component; empty for the defaults
    // Colour-key masking: per component an inclusive range of raw samples, compared before Decode.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> color_key;
};

// The default Decode array of a space read with `bits` per component.
std::vector<double> default_decode(const ColorSpace& space, int bits);

// The image on a grid of `width` x `height`, each source read at its nearest sample; samples
// decoded on demand are read once, top to bottom. Empty when cancelled.
RasterImage color_image(const ImageSamples& samples, const ImageColor& color, const std::vector<AlphaSource>& alphas,
                        std::uint32_t width, std::uint32_t height, const std::atomic<bool>* cancel);

// The same grid made a few rows at a time as the device draws it, never held whole: `rows` of an
// image drawn once, within the life of `samples` and the alpha sources' samples.
RasterImage color_image_rows(const ImageSamples& samples, const ImageColor& color, const std::vector<AlphaSource>& alphas,
                             std::uint32_t width, std::uint32_t height, const std::atomic<bool>* cancel);

// Only alpha: a stencil mask; whole, or made by rows as `color_image_rows` is.
RasterImage alpha_image(const AlphaSource& alpha, std::uint32_t width, std::uint32_t height, const std::atomic<bool>* cancel);
RasterImage alpha_image_rows(const AlphaSource& alpha, std::uint32_t width, std::uint32_t height, const std::atomic<bool>* cancel);

}  // namespace weft
