#include <charconv>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "leafmill/panic_text.hpp"
#include "leafmill/raster/interpreter_settings.hpp"
#include "raster/spare_words.hpp"

namespace leafmill {
namespace {

constexpr std::uint32_t kMaxTileSide = 4096, kMaxPageSide = 8192;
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
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

struct PageSize {
    float width, height;
};

// The visible box in points times the user unit, before rotation.
PageSize page_size(const weft::PageInfo& page) {
    const auto& crop = page.crop_box;
    const auto& media = page.media_box;
    const double w = max_of(min_of(crop.x1, media.x1) - max_of(crop.x0, media.x0), 0.0);
    const double h = max_of(min_of(crop.y1, media.y1) - max_of(crop.y0, media.y0), 0.0);
    const float unit = page.user_unit;
    double width = 612, height = 792;
    if (!(std::fabs(static_cast<float>(w)) <= 0x1p-12f) && !(std::fabs(static_cast<float>(h)) <= 0x1p-12f)) {
        float least = 1.0f / unit;
        if (!std::isnan(least) && !std::isinf(least) && least * unit < 1.0f) least = std::nextafter(least, INFINITY);
        width = max_of(w, static_cast<double>(least));
        height = max_of(h, static_cast<double>(least));
    }
    return {static_cast<float>(width * unit), static_cast<float>(height * unit)};
}

// The settings of an isolated render when they must differ from the caller's.
bool needs_isolated_settings(const weft::InterpreterSettings& settings, const RenderOptions& options) {
    return !weft::list_empty(settings.second_list) || !weft::list_empty(settings.third_list) || options.use_system_fonts ||
           options.alternative_first_list;
}

weft::InterpreterSettings isolated_settings(const weft::InterpreterSettings& settings, const RenderOptions& options) {
    RenderOptions without_system_fonts = options;
    without_system_fonts.use_system_fonts = false;
    weft::InterpreterSettings isolated = settings;
    isolated.font_provider = make_interpreter_settings(without_system_fonts).font_provider;
    isolated.second_list = std::make_shared<const std::vector<std::string>>();
    isolated.third_list = std::make_shared<const std::vector<std::string>>();
    if (options.alternative_first_list) isolated.first_list = options.alternative_first_list;
    return isolated;
}

PageResult run_raster_job(const weft::ParsedDocument& document, weft::InterpreterCache& cache, const weft::InterpreterSettings& settings,
                          const RenderOptions& options, const PageJob& job, bool isolated, const RasterFunction& raster) {
    const std::uint64_t number = job.page + 1;
    if (job.page >= document.pages.size()) return error_result(fmt::format("page {} does not exist", number));
    const auto& page = document.pages[job.page];
    auto [width, height] = page_size(page);
    if (page.rotate % 2 == 1) std::swap(width, height);
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0.5f || height < 0.5f)
        return error_result(fmt::format("page {} has an empty or invalid page box ({}\u00d7{} pt)", number, float_text(width), float_text(height)));

    weft::RenderSettings render;
    if (options.transparent_background) render.background = {0, 0, 0, 0};
    else if (options.page_color && !isolated) {
        constexpr float kByte = 0.003921568859368563f;
        const auto& bytes = options.page_color->bytes;
        render.background = {bytes[0] * kByte, bytes[1] * kByte, bytes[2] * kByte, 1};
    }
    float scale = 0;
    std::uint32_t pixel_width = 1, pixel_height = 1;
    if (job.tile) {
        scale = min_of(max_of(0.01f, job.scale), 400.0f);
        pixel_width = std::clamp<std::uint32_t>(job.tile->width, 1, kMaxTileSide);
        pixel_height = std::clamp<std::uint32_t>(job.tile->height, 1, kMaxTileSide);
        render.offset_x = static_cast<float>(job.tile->x);
        render.offset_y = static_cast<float>(job.tile->y);
    } else {
        const float w = std::max(width, 1.0f), h = std::max(height, 1.0f);
        const float side_limit = static_cast<float>(kMaxPageSide) / std::max(w, h);
        const float area_limit = std::sqrt(static_cast<float>(kMaxPixels) / (w * h));
        scale = min_of(min_of(job.scale, side_limit), area_limit);
        if (!(std::isfinite(scale) && scale > 0)) scale = max_of(min_of(side_limit, area_limit), 1.1754944e-38f);
        if (options.strict_scale && (!(std::isfinite(job.scale) && job.scale > 0) || job.scale > scale))
            return error_result(fmt::format("requested page {} raster scale {} exceeds renderer limits (maximum scale {})", number, float_text(job.scale), float_text(scale)));
        const auto side = [scale](float points) {
            const float pixels = std::ceil(points * scale - 0.01f);
            if (!std::isfinite(pixels)) return std::uint32_t{1};
            return static_cast<std::uint32_t>(std::min(std::max(pixels, 1.0f), static_cast<float>(kMaxPageSide)));
        };
        pixel_width = side(width);
        pixel_height = side(height);
    }
    if (static_cast<double>(pixel_width) * pixel_height > kMaxPixels)
        return error_result(fmt::format("page {} raster size {}x{} exceeds renderer pixel limit", number, pixel_width, pixel_height));

    weft::InterpreterSettings job_settings = settings;
    job_settings.context_flags[2] = settings.context_flags[2] && !isolated;
    job_settings.context_flags[3] = job.quick;
    render.scale_x = render.scale_y = scale;
    render.width = pixel_width;
    render.height = pixel_height;
    if (!isolated) render.page_color = options.page_color;
    weft::Words pixels;
    try {
        pixels = raster(document, page, cache, job_settings, render);
    } catch (...) {
        return error_result(fmt::format("renderer crashed on page {}: {}", number, panic_payload_text(std::current_exception())), true);
    }
    PageResult drawn;
    drawn.pixels = std::move(pixels);
    drawn.width = pixel_width;
    drawn.height = pixel_height;
    return drawn;
}

PageResult run_text_job(const weft::ParsedDocument& document, const weft::InterpreterSettings& settings, const PageJob& job) {
    if (job.page >= document.pages.size()) return error_result(fmt::format("page {} does not exist", job.page + 1));
    try {
        auto text = text::extract_page_text({*document.objects, document.optional_content, document.pages}, job.page, settings, {});
        if (std::holds_alternative<std::string>(text)) return error_result(fmt::format("page {} does not exist", job.page + 1));
        PageResult result;
        result.page_text = std::make_shared<const text::PageText>(std::move(std::get<text::PageText>(text)));
        return result;
    } catch (...) {
        return error_result(fmt::format("text extraction crashed on page {}: {}", job.page + 1, panic_payload_text(std::current_exception())), true);
    }
}

}  // namespace

void recycle_pixels(weft::Words pixels) { weft::keep_page_words(std::move(pixels)); }

PageResult error_result(std::string message, bool crashed) {
    PageResult result;
    result.message = std::move(message);
    result.crashed = crashed;
    return result;
}

PageResult run_page_job(const weft::ParsedDocument& document, weft::InterpreterCache& cache, const weft::InterpreterSettings& settings,
                        const RenderOptions& options, const PageJob& job, const RasterFunction& raster) {
    const bool isolated = (job.tag & kIsolatedRenderBit) != 0;
    if (isolated && needs_isolated_settings(settings, options)) {
        const weft::InterpreterSettings own_settings = isolated_settings(settings, options);
        weft::InterpreterCache own_cache;
        return job.kind == kRasterJob ? run_raster_job(document, own_cache, own_settings, options, job, true, raster) : run_text_job(document, own_settings, job);
    }
    return job.kind == kRasterJob ? run_raster_job(document, cache, settings, options, job, isolated, raster) : run_text_job(document, settings, job);
}

}  // namespace leafmill
