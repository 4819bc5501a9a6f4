/*
 * Composites premultiplied source words onto a target in Multiply or Screen, and tells whether a
 * clip's coverage has the shape of one rectangle. A blend first narrows its area to what every
 * surface involved holds, then for each pixel applies the clip, scales the source by mask or
 * alpha, and blends the result into the target in place. The two blends round at different points,
 * so their arithmetic is not interchangeable.
 */
#include "raster/pixels/separable_blend.hpp"

#include <algorithm>

#include "raster/pixels/byte_lanes.hpp"

namespace weft {
namespace {

std::uint32_t channel(std::uint32_t pixel, int shift) { return pixel >> shift & 0xFF; }

// x/255 rounded, for sums of products of 8-bit values.
std::uint32_t over_255(std::uint32_t x) { return (x + 0x80 + ((x + 0x80) >> 8)) >> 8; }

std::uint32_t multiply(std::uint32_t s, std::uint32_t d) {
    // Each product rounded on its own, each sum saturated.
    const std::uint32_t sa = s >> 24, da = d >> 24;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sc = channel(s, shift), dc = channel(d, shift);
        // The parts of source and destination that lie outside each other, then their product
        // where they overlap. At shift 24 the channels are the alphas themselves, so the same
        // formula yields the union of the two alphas.
        const std::uint32_t uncovered = std::min(multiply_byte(sc, 255 - da) + multiply_byte(dc, 255 - sa), 255u);
        out |= std::min(uncovered + multiply_byte(dc, sc), 255u) << shift;
    }
    return out;
}

std::uint32_t screen(std::uint32_t s, std::uint32_t d) {
    // Sums of products kept whole and rounded once.
    const auto sa = static_cast<std::int32_t>(s >> 24), da = static_cast<std::int32_t>(d >> 24);
    const auto clamped = [](std::int32_t x) { return over_255(static_cast<std::uint32_t>(std::clamp(x, 0, 255 * 255))); };
    std::uint32_t out = clamped(da * 0xFF + sa * 0xFF - sa * da) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const auto sc = static_cast<std::int32_t>(channel(s, shift)), dc = static_cast<std::int32_t>(channel(d, shift));
        // The terms add up to 255 * (sc + dc) - sc * dc, whatever the alphas: 128 on 128 gives
        // 48896, which rounds to 192.
        out |= clamped((0xFF - sa) * dc + (0xFF - da) * sc + sc * da + dc * sa - sc * dc) << shift;
    }
    return out;
}

// The source pixel through a mask value.
std::uint32_t masked(std::uint32_t s, std::uint32_t m) {
    if (m == 0) return 0;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= multiply_byte(channel(s, shift), m) << shift;
    return out;
}

// One premultiplied destination pixel after a premultiplied source pixel composited onto it in
// the blend, its alpha already scaled by the mask.
std::uint32_t blend_pixel(BlendMode blend, std::uint32_t source, std::uint32_t destination) {
    // Every mode but Multiply is drawn as Screen, so callers must pass only these two.
    return blend == BlendMode::Multiply ? multiply(source, destination) : screen(source, destination);
}

}  // namespace

void blend_box(const Blending& b, const PixelBox& within, const PixelRows* clip) {
    // Rows are read without bounds checks below, so the box must lie within every surface that is
    // used; the mask and clip count only when present.
    PixelBox box = meet(meet(within, b.target.box), b.drawn.box);
    if (b.masked) box = meet(box, b.coverage.box);
    if (clip) box = meet(box, clip->box);
    for (int row = box.top; row < box.bottom; ++row) {
        auto* out = b.target.at<std::uint32_t>(box.left, row);
        const auto* in = b.drawn.at<const std::uint32_t>(box.left, row);
        const auto* through = b.masked ? b.coverage.at<const std::uint8_t>(box.left, row) : nullptr;
        const auto* inside = clip ? clip->at<const std::uint8_t>(box.left, row) : nullptr;
        for (int k = 0; k < box.width(); ++k) {
            // A partly covered clip pixel is skipped like an uncovered one, not blended in
            // proportion.
            if (inside && inside[k] != 0xFF) continue;
            // Nothing to composite leaves the destination as it was.
            const std::uint32_t m = through ? through[k] : b.alpha;
            const std::uint32_t s = m == 0xFF ? in[k] : masked(in[k], m);
            if (s != 0) out[k] = blend_pixel(b.blend, s, out[k]);
        }
    }
}

bool rectangle_coverage(const PixelRows& clip) {
    const PixelBox& extent = clip.box;
    // Starts inverted, so the first whole pixel sets all four edges. If there is none it stays
    // inverted and no pixel counts as inside; a clip of zeros then returns true.
    PixelBox whole{extent.right, extent.bottom, extent.left, extent.top};
    for (int y = extent.top; y < extent.bottom; ++y) {
        const auto* cover = clip.at<const std::uint8_t>(extent.left, y);
        for (int k = 0; k < extent.width(); ++k)
            if (cover[k] == 0xFF) {
                const int x = extent.left + k;
                whole = {std::min(whole.left, x), std::min(whole.top, y), std::max(whole.right, x + 1), std::max(whole.bottom, y + 1)};
            }
    }
    for (int y = extent.top; y < extent.bottom; ++y) {
        const auto* cover = clip.at<const std::uint8_t>(extent.left, y);
        for (int k = 0; k < extent.width(); ++k) {
            const int x = extent.left + k;
            const bool inside = x >= whole.left && x < whole.right && y >= whole.top && y < whole.bottom;
            // Right and bottom are exclusive, so `<=` takes in the one pixel past them: whole
            // columns 10 to 19 have left 10 and right 20, and partial coverage may lie in columns
            // 9 and 20. A gap within the bounds, as in an L shape, fails the first test below.
            const bool ring = x >= whole.left - 1 && x <= whole.right && y >= whole.top - 1 && y <= whole.bottom;
            if ((inside && cover[k] != 0xFF) || (!ring && cover[k] != 0)) return false;
        }
    }
    return true;
}

}  // namespace weft
