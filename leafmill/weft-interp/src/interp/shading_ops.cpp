// Shadings for a painting device, by `sh` and as shading patterns.
#include <algorithm>
#include <cmath>

#include "interp/interpreter.hpp"

namespace weft {
namespace {

// Samples per side of a function-based shading drawn as an image.
constexpr double kMaxFunctionGrid = 1024;

}  // namespace

// Makes the gradient of a shading pattern (PatternType 2). Null for another pattern type, a
// shading that does not load, or a function-based one (type 1), which paint_shading handles as an
// image instead of a gradient.
std::shared_ptr<const Gradient> Interpreter::pattern_gradient(const PdfName& name) {
    const auto& source = context_.source;
    const auto pattern = entry(source, entry(source, current_resources_, "Pattern"), as_text(name.bytes));
    if (integer_of(entry(source, pattern, "PatternType").get()) != 2) return nullptr;
    const auto shading = load_shading(source, colors(), entry(source, pattern, "Shading"), current_resources_, context_.settings.decode_limit);
    if (!shading || shading->type == 1) return nullptr;
    Matrix matrix;
    if (const auto m = number_array(source, entry(source, pattern, "Matrix")); m && m->size() == 6)
        matrix = {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
    // The pattern matrix is followed by pattern_base_ and not by the current matrix, so a change
    // of the matrix between choosing the pattern and painting does not move the gradient.
    auto gradient = shading_gradient(*shading, concat(matrix, pattern_base_), context_.device.page_to_device(), context_.settings.cancel_flag.get());
    gradient.background = shading->background;  // `sh` leaves it out
    return std::make_shared<const Gradient>(std::move(gradient));
}

void Interpreter::paint_shading(const Shading& shading, const Matrix& to_page, const Path& page_area) {
    if (shading.type != 1) {
        Paint paint;
        paint.alpha = std::isfinite(state().fill_alpha) ? std::clamp(state().fill_alpha, 0.0, 1.0) : 1.0;
        paint.blend = state().blend;
        paint.gradient = std::make_shared<const Gradient>(
            shading_gradient(shading, to_page, context_.device.page_to_device(), context_.settings.cancel_flag.get()));
        // The area is already in page space, hence the identity matrix.
        context_.device.fill_path(page_area, Matrix{}, false, paint);
        return;
    }
    // Function-based: sampled at the device's resolution over its domain, drawn as an image.
    const auto& d = shading.domain;
    // Maps the unit square onto the domain, then through the shading's own matrix to the page. A
    // domain of 0 to 2 by 0 to 1 gives the first matrix as {2, 0, 0, 1, 0, 0}.
    const Matrix domain_to_page = concat(concat(Matrix{d[1] - d[0], 0, 0, d[3] - d[2], d[0], d[2]}, shading.matrix), to_page);
    const Matrix to_device = concat(domain_to_page, context_.device.page_to_device());
    // Lengths of the image's sides in device space: a = 300 and b = 400 give 500 samples across.
    // The check on the next line matters because a NaN is not bounded by clamp, and converting it
    // to an integer is undefined.
    const double across = std::hypot(to_device.a, to_device.b), down = std::hypot(to_device.c, to_device.d);
    if (!std::isfinite(across) || !std::isfinite(down)) return;
    RasterImage image;
    image.width = static_cast<std::uint32_t>(std::clamp(std::ceil(across), 1.0, kMaxFunctionGrid));
    image.height = static_cast<std::uint32_t>(std::clamp(std::ceil(down), 1.0, kMaxFunctionGrid));
    image.interpolate = true;
    // Takes over the buffer of the shading before, to reuse its memory; it is handed back at the
    // end. A cancelled run returns without doing so, and the next shading simply allocates again.
    image.pixels = std::move(shading_samples_);
    image.pixels.clear();
    image.pixels.reserve(std::size_t{image.width} * image.height);
    const auto& cancel = context_.settings.cancel_flag;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return;
        // The image's first row lies at the top of the unit square: the domain's largest y.
        const double fy = d[3] - (y + 0.5) / image.height * (d[3] - d[2]);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Sampled at pixel centres: over a domain of 0 to 1 with width 4, x runs 0.125, 0.375,
            // 0.625, 0.875.
            const double t[2] = {d[0] + (x + 0.5) / image.width * (d[1] - d[0]), fy};
            const Rgb c = shading_color(shading, t);
            // Clamped before scaling, so a component cannot spill into its neighbour's byte. Red
            // 1, green 0.5, blue 0 become 255, 128 and 0, packed as 0xFFFF8000.
            const auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
            image.pixels.push_back(0xFF000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b));
        }
    }
    // The image covers the whole domain, so the clip cuts it to the area; save and restore keep
    // that clip from affecting later painting.
    context_.device.save_state();
    context_.device.clip_path(page_area, false);
    context_.device.draw_image(image, domain_to_page, state().fill_alpha, state().blend);
    context_.device.restore_state();
    shading_samples_ = std::move(image.pixels);
}

}  // namespace weft
