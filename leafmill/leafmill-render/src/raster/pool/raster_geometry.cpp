/*
 * Works out the scale and pixel size a page or tile is drawn with. raster_page_points reduces the
 * page's boxes, user unit and rotation to a size in points; raster_geometry then either clamps the
 * job's tile or fits the whole page under the side and pixel limits. What cannot be served comes
 * back as an error message.
 */
#include "leafmill/raster/raster_geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace leafmill {
namespace {

constexpr std::uint32_t kMaxRenderTileSide = 4096, kMaxPageSide = 8192;
constexpr double kMaxPixels = 64'000'000;

// Minimum and maximum that ignore a NaN operand.
template <class T>
T min_of(T a, T b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
template <class T>
T max_of(T a, T b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// The shortest decimal form that reads back as the same float, without an exponent.
std::string float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation of a float fits: the largest has 39 digits, and the smallest need fewer than
    // 50 characters, leading zeros included.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

}  // namespace

PagePoints raster_page_points(const weft::PageInfo& page) {
    const auto& crop = page.crop_box;
    const auto& media = page.media_box;
    const double w = max_of(min_of(crop.x1, media.x1) - max_of(crop.x0, media.x0), 0.0);
    const double h = max_of(min_of(crop.y1, media.y1) - max_of(crop.y0, media.y0), 0.0);
    const float unit = page.user_unit;
    double width = 612, height = 792;
    // A side of at most 2^-12 pt, as from boxes that do not meet, makes both sides fall back to
    // 612 by 792.
    if (!(std::fabs(static_cast<float>(w)) <= 0x1p-12f) && !(std::fabs(static_cast<float>(h)) <= 0x1p-12f)) {
        float least = 1.0f / unit;
        // Rounding can leave least * unit just short of 1, so least moves up one float. With a
        // unit of 2, least is 0.5, and a side of 0.3 becomes 0.5, which is 1 pt once multiplied.
        if (!std::isnan(least) && !std::isinf(least) && least * unit < 1.0f) least = std::nextafter(least, INFINITY);
        width = max_of(w, static_cast<double>(least));
        height = max_of(h, static_cast<double>(least));
    }
    PagePoints points{static_cast<float>(width * unit), static_cast<float>(height * unit)};
    if (page.rotate % 2 == 1) std::swap(points.width, points.height);
    return points;
}

std::expected<RasterGeometry, std::string> raster_geometry(PagePoints points, const PageJob& job, const RenderOptions& options) {
    const float width = points.width, height = points.height;
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0.5f || height < 0.5f)
        return std::unexpected(fmt::format("{} has an empty or invalid page box ({}\u00d7{} pt)", page_name(job), float_text(width), float_text(height)));
    RasterGeometry geometry;
    if (job.tile) {
        geometry.scale = min_of(max_of(0.01f, job.scale), 400.0f);
        geometry.width = std::clamp<std::uint32_t>(job.tile->width, 1, kMaxRenderTileSide);
        geometry.height = std::clamp<std::uint32_t>(job.tile->height, 1, kMaxRenderTileSide);
        geometry.offset_x = static_cast<float>(job.tile->x);
        geometry.offset_y = static_cast<float>(job.tile->y);
    } else {
        const float w = std::max(width, 1.0f), h = std::max(height, 1.0f);
        const float side_limit = static_cast<float>(kMaxPageSide) / std::max(w, h);
        const float area_limit = std::sqrt(static_cast<float>(kMaxPixels) / (w * h));
        float scale = min_of(min_of(job.scale, side_limit), area_limit);
        // A zero or negative request is replaced by the largest scale that fits; a NaN was already
        // passed over by min_of. The smallest normal float keeps the scale positive when a huge
        // page drives area_limit to zero.
        if (!(std::isfinite(scale) && scale > 0)) scale = max_of(min_of(side_limit, area_limit), 1.1754944e-38f);
        if (options.strict_scale && (!(std::isfinite(job.scale) && job.scale > 0) || job.scale > scale))
            return std::unexpected(fmt::format("requested {} raster scale {} exceeds renderer limits (maximum scale {})", page_name(job),
                                               float_text(job.scale), float_text(scale)));
        const auto side = [scale](float points) {
            // Subtracting 0.01 keeps rounding noise from adding a pixel: 100.005 gives 100, while
            // 100.02 gives 101.
            const float pixels = std::ceil(points * scale - 0.01f);
            if (!std::isfinite(pixels)) return std::uint32_t{1};
            return static_cast<std::uint32_t>(std::min(std::max(pixels, 1.0f), static_cast<float>(kMaxPageSide)));
        };
        geometry.scale = scale;
        geometry.width = side(width);
        geometry.height = side(height);
    }
    // Rounding both sides up can still pass the limit: a 1000 by 1020 pt page held by area_limit
    // comes to 7922 by 8080, or 64,009,760 pixels. A tile has at most 4096 by 4096.
    if (static_cast<double>(geometry.width) * geometry.height > kMaxPixels)
        return std::unexpected(fmt::format("{} raster size {}x{} exceeds renderer pixel limit", page_name(job), geometry.width, geometry.height));
    return geometry;
}

}  // namespace leafmill
