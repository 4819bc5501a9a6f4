#include "raster/rasterize_page.hpp"

#include "image/image_cache.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "document/page_run.hpp"
#include "raster/cairo_device.hpp"
#include "raster/pixels/page_conversion.hpp"
#include "raster/pixels/pixel_format.hpp"
#include "raster/rasterize_page_on.hpp"
#include "paint/spare_words.hpp"

namespace weft {
namespace {

std::uint8_t channel_byte(float value) {
    if (!(value > 0)) return 0;
    if (value >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

// The drawing surface has a margin of this many pixels on every side of the buffer's pixels:
// where Cairo cuts geometry at a surface's edge, the coverage of pixels a few pixels inside that
// edge changes slightly, so without a margin a tile's edge pixels would differ from the page's.
constexpr int kMargin = 16;

// The page's pixels out of the surface's memory, in place, without the margins.
void pixels_in_place(const RenderSettings& render, Words& memory) {
    const std::uint8_t alpha = channel_byte(render.background[3]);
    const std::uint32_t background = native_premultiplied_pixel(channel_byte(render.background[0]), channel_byte(render.background[1]),
                                                                channel_byte(render.background[2]), alpha);
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(memory.data());
    const int stride = (static_cast<int>(render.width) + 2 * kMargin) * 4;
    const PixelRows drawn{data + std::ptrdiff_t{kMargin} * stride + kMargin * 4, stride,
                          {kMargin, kMargin, kMargin + static_cast<int>(render.width), kMargin + static_cast<int>(render.height)}};
    page_to_rgba(drawn, data, background);
    memory.resize(std::size_t{render.width} * render.height);
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

// A clear surface the size of the page and its margins, drawing into spare memory.
cairo_surface_t* drawing_surface(const RenderSettings& render, Words& memory) {
    const int width = static_cast<int>(render.width) + 2 * kMargin, height = static_cast<int>(render.height) + 2 * kMargin;
    memory = take_page_words(std::size_t{render.width + 2 * kMargin} * (render.height + 2 * kMargin));
    return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
}

// The page's background, transparent as zeros, as its pixels: what a page shows when it could
// not be drawn. In the memory taken for the surface when there is some.
void fill_background(const RenderSettings& render, Words& memory) {
    const std::size_t count = std::size_t{render.width} * render.height;
    if (memory.capacity() < count) memory = take_spare_words(count, false);
    memory.resize(count);
    const std::uint8_t alpha = channel_byte(render.background[3]);
    const std::uint8_t pixel[4] = {alpha == 0 ? std::uint8_t{0} : channel_byte(render.background[0]),
                                   alpha == 0 ? std::uint8_t{0} : channel_byte(render.background[1]),
                                   alpha == 0 ? std::uint8_t{0} : channel_byte(render.background[2]), alpha};
    std::uint32_t word;
    std::memcpy(&word, pixel, 4);
    std::fill(memory.begin(), memory.end(), word);
}

void draw_page_on(cairo_t* cairo, const ParsedDocument& document, const PageInfo& page, InterpreterCache& cache,
                  const InterpreterSettings& settings, const RenderSettings& render) {
    const DeviceSpace space{render.scale_x, render.scale_y, std::floor(render.offset_x) - kMargin, std::floor(render.offset_y) - kMargin};
    if (!cache.glyph_masks) cache.glyph_masks = std::make_shared<GlyphMasks>(cache.glyph_store);
    cache.glyph_masks->begin_page();
    if (cache.images) cache.images->begin_page(page.dictionary.get());
    CairoDevice device(cairo, space, settings.context_flags[3], *cache.glyph_masks);
    device.clip_to_page(page_bounds(page));
    const RunContext context{*document.objects, document.optional_content, cache, settings, device};
    PageRun run(context, page);
    run.run_content();
    if (settings.context_flags[0]) run.run_annotations();
}

// A page Cairo could not draw whole is no clean page: the viewer is told its content is incomplete.
void report_drawing_failure(const InterpreterSettings& settings, cairo_status_t status) {
    if (settings.warning_sink && *settings.warning_sink)
        (*settings.warning_sink)(static_cast<std::uint8_t>(WarningKind::ContentIncomplete),
                                 std::string("page not drawn completely: ") + cairo_status_to_string(status));
}

}  // namespace

Words rasterize_page_on(SurfaceMaker make_surface, const ParsedDocument& document, const PageInfo& page, InterpreterCache& cache,
                        const InterpreterSettings& settings, const RenderSettings& render) {
    Words memory;
    bool drawn = false;
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    {
        const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(make_surface(render, memory));
        // A surface that could not be made gives a context in its error state.
        const std::unique_ptr<cairo_t, ContextDeleter> cairo(cairo_create(surface.get()));
        drawn = cairo_status(cairo.get()) == CAIRO_STATUS_SUCCESS;
        if (drawn) draw_page_on(cairo.get(), document, page, cache, settings, render);
        // An allocation that failed anywhere in the drawing (the surface, a group, a mask) leaves the context in error.
        status = cairo_status(cairo.get());
    }
    page_words_drawn();
    // The surface and everything that drew on it are gone: its memory becomes the page's pixels.
    // A drawing that failed part way leaves there what it drew before.
    if (drawn) pixels_in_place(render, memory);
    else fill_background(render, memory);
    if (status != CAIRO_STATUS_SUCCESS) report_drawing_failure(settings, status);
    return memory;
}

Words rasterize_page(const ParsedDocument& document, const PageInfo& page, InterpreterCache& cache, const InterpreterSettings& settings,
                     const RenderSettings& render) {
    return rasterize_page_on(drawing_surface, document, page, cache, settings, render);
}

}  // namespace weft
