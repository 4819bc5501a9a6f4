#include "raster/rasterize_page.hpp"

#include <algorithm>
#include <cmath>

#include "document/page_run.hpp"

namespace weft {
namespace {

std::uint8_t channel_byte(float value) {
    if (!(value > 0)) return 0;
    if (value >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

void fill_background(const RenderSettings& render, std::span<std::uint8_t> buffer) {
    const std::uint8_t alpha = channel_byte(render.background[3]);
    if (alpha == 0) return;  // a transparent page stays as the caller zeroed it
    const std::uint8_t pixel[4] = {channel_byte(render.background[0]), channel_byte(render.background[1]),
                                   channel_byte(render.background[2]), alpha};
    for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) std::copy(pixel, pixel + 4, buffer.begin() + static_cast<std::ptrdiff_t>(at));
}

// Paints nothing yet: the page still runs completely, so cancelling, warnings, time limits and
// failures inside the interpreter behave as they do when drawing.
class BlankDevice final : public Device {};

}  // namespace

void rasterize_page(const ParsedDocument& document, const PageInfo& page, InterpreterCache& cache,
                    const InterpreterSettings& settings, const RenderSettings& render, std::span<std::uint8_t> buffer) {
    if (buffer.size() != std::uint64_t{render.width} * render.height * 4) return;
    fill_background(render, buffer);
    BlankDevice device;
    const RunContext context{*document.objects, document.optional_content, cache, settings, device};
    PageRun run(context, page);
    run.run_content();
    if (settings.context_flags[0]) run.run_annotations();
}

}  // namespace weft
