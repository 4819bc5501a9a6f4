// Soft mask values from a drawn group: the row-wise conversion gives, on random surfaces and for
// every kind of mask, the bytes the device's pixel-by-pixel arithmetic gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "raster/pixels/soft_mask_values.hpp"

namespace {

// The value the device gave each pixel before the conversion ran by rows: single precision, in
// this order.
std::uint8_t pixel_by_pixel(std::uint32_t pixel, const weft::SoftMaskStyle& style) {
    const float back[3] = {style.backdrop.r * 255, style.backdrop.g * 255, style.backdrop.b * 255};
    const float a = static_cast<float>(pixel >> 24) / 255;
    float coverage = a * 255;
    if (style.luminosity) {
        const float r = static_cast<float>(pixel >> 16 & 0xFF) + back[0] * (1 - a);
        const float g = static_cast<float>(pixel >> 8 & 0xFF) + back[1] * (1 - a);
        const float b = static_cast<float>(pixel & 0xFF) + back[2] * (1 - a);
        coverage = 0.3f * r + 0.59f * g + 0.11f * b;
    }
    coverage = std::clamp(coverage, 0.0f, 255.0f);
    if (style.transfer.size() == 256) coverage = std::clamp(style.transfer[static_cast<std::size_t>(coverage + 0.5f)], 0.0f, 1.0f) * 255;
    return static_cast<std::uint8_t>(coverage + 0.5f);
}

// Premultiplied pixels of every alpha, in runs of one value, short and long, plus a few that are
// not premultiplied (a colour above its alpha), which the arithmetic must take alike.
std::vector<std::uint32_t> random_pixels(std::mt19937& rng, std::size_t count) {
    std::vector<std::uint32_t> out;
    std::uniform_int_distribution<std::uint32_t> byte(0, 255), run(1, 9), long_run(10, 70), kind(0, 9);
    while (out.size() < count) {
        const std::uint32_t a = kind(rng) < 2 ? (kind(rng) < 5 ? 0u : 255u) : byte(rng);
        const auto channel = [&] { return kind(rng) == 0 ? byte(rng) : (a == 0 ? 0 : byte(rng) % (a + 1)); };
        const std::uint32_t pixel = a << 24 | channel() << 16 | channel() << 8 | channel();
        for (std::uint32_t n = kind(rng) == 0 ? long_run(rng) : run(rng); n > 0 && out.size() < count; --n) out.push_back(pixel);
    }
    return out;
}

TEST(SoftMaskValues, RowsGiveThePixelByPixelBytes) {
    std::mt19937 rng(73);
    std::uniform_real_distribution<float> unit(0, 1), wide(-0.5f, 1.5f);
    std::vector<float> transfer(256);
    for (float& v : transfer) v = wide(rng);  // out of range too: clamped
    std::vector<float> gamma(256);
    for (std::size_t i = 0; i < gamma.size(); ++i) gamma[i] = static_cast<float>(i * i) / (255.0f * 255.0f);
    const std::vector<weft::SoftMaskStyle> styles = {
        {true, {0, 0, 0}, {}},
        {true, {1, 1, 1}, {}},
        {true, {unit(rng), unit(rng), unit(rng)}, {}},
        {true, {unit(rng), unit(rng), unit(rng)}, transfer},
        {true, {0.5f, 0.25f, 1}, gamma},
        {false, {}, {}},
        {false, {}, transfer},
    };
    for (const int width : {1, 3, 16, 37, 301})
        for (const auto& style : styles) {
            const int height = 5, stride = (width + 3) * 4, mask_stride = width + 5;
            const auto pixels = random_pixels(rng, static_cast<std::size_t>(stride / 4) * height);
            std::vector<unsigned char> drawn(pixels.size() * 4);
            std::memcpy(drawn.data(), pixels.data(), drawn.size());
            std::vector<unsigned char> mask(static_cast<std::size_t>(mask_stride) * height, 0xA5);
            weft::soft_mask_values({drawn.data(), stride, {0, 0, width, height}}, {mask.data(), mask_stride, {0, 0, width, height}}, style);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < mask_stride; ++x) {
                    const auto got = mask[static_cast<std::size_t>(y * mask_stride + x)];
                    if (x >= width) {
                        ASSERT_EQ(got, 0xA5) << "past the row, width " << width;  // the padding stays as it was
                        continue;
                    }
                    const std::uint32_t pixel = pixels[static_cast<std::size_t>(y * stride / 4 + x)];
                    ASSERT_EQ(got, pixel_by_pixel(pixel, style)) << "width " << width << " pixel " << std::hex << pixel << " luminosity "
                                                                 << style.luminosity << " transfer " << !style.transfer.empty();
                }
        }
}

}  // namespace
