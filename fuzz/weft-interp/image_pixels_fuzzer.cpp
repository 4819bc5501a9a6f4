// Image samples into pixels: an 8-byte header picks the size, bits per component, colour space
// (gray, RGB, CMYK or an indexed table), a Decode array, a colour key, a soft or stencil mask of
// another size with or without a matte, and the grid drawn on; the following bytes are the
// Decode values, the key ranges, the palette, the mask's samples and then the image's samples,
// as far as the input reaches (short data included).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/image_pixels.hpp"

namespace {

using namespace weft;

class FuzzBytes {
public:
    explicit FuzzBytes(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t next() { return at_ < data_.size() ? data_[at_++] : 0; }
    Bytes take(std::size_t count) {
        const std::size_t n = std::min(count, data_.size() - at_);
        Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(at_), data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

ColorSpaceRef space_of(std::uint8_t choice, FuzzBytes& in) {
    switch (choice % 4) {
        case 0: return device_gray();
        case 1: return device_rgb();
        case 2: return device_cmyk();
        default: {
            auto indexed = std::make_shared<ColorSpace>();
            indexed->family = ColorFamily::Indexed;
            indexed->base = device_rgb();
            indexed->hival = in.next();
            indexed->lookup = in.take(static_cast<std::size_t>(indexed->hival + 1) * 3);
            indexed->lookup.resize(static_cast<std::size_t>(indexed->hival + 1) * 3);  // padded, as the loader pads a short table
            return indexed;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    FuzzBytes in(std::span<const std::uint8_t>(data, size));
    constexpr int kBits[] = {1, 2, 4, 8, 16};
    ImageSamples samples;
    samples.width = in.next() % 64 + 1;
    samples.height = in.next() % 64 + 1;
    const std::uint8_t format = in.next();
    samples.bits = kBits[format % 5];
    const std::uint8_t flags = in.next();
    const std::uint32_t grid_width = in.next() % 64 + 1, grid_height = in.next() % 64 + 1;
    const std::uint8_t mask_width = in.next() % 32 + 1, mask_height = in.next() % 32 + 1;

    ImageColor color;
    color.space = space_of(format / 5, in);
    samples.components = static_cast<int>(color.space->components);
    const std::size_t components = color.space->components;
    if (flags & 1)
        for (std::size_t i = 0; i < 2 * components; ++i) color.decode.push_back(in.next() / 64.0 - 1);
    if (flags & 2)
        for (std::size_t i = 0; i < components; ++i) {
            const std::uint32_t low = in.next(), high = in.next();
            color.color_key.emplace_back(low, high);
        }
    ImageSamples mask;
    std::vector<AlphaSource> alphas;
    if (flags & 4) {
        mask.width = mask_width;
        mask.height = mask_height;
        mask.bits = flags & 8 ? 1 : 8;
        mask.data = in.take(static_cast<std::size_t>(mask.row_bytes() * mask.height));
        AlphaSource alpha{&mask, flags & 8 ? 1.0 : 0.0, flags & 8 ? 0.0 : 1.0, std::nullopt};
        if (flags & 16) alpha.matte = Rgb{in.next() / 255.0f, in.next() / 255.0f, in.next() / 255.0f};
        alphas.push_back(alpha);
    }
    samples.data = in.take(static_cast<std::size_t>(samples.row_bytes() * samples.height));
    (void)color_image(samples, color, alphas, grid_width, grid_height, nullptr);
    if (!alphas.empty()) (void)alpha_image(alphas[0], grid_width, grid_height, nullptr);
    return 0;
}
