#include "raster/rasterize_page.hpp"

#include "image/image_cache.hpp"

#include <cairo.h>
#include <emmintrin.h>

#include <string>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "document/page_run.hpp"
#include "raster/pixels/byte_lanes.hpp"
#include "raster/cairo_device.hpp"
#include "raster/pixels/pixel_format.hpp"
#include "raster/rasterize_page_on.hpp"
#include "raster/spare_words.hpp"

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

// The background put under what the page drew: the page's content is composited as a group of
// its own over a clear backdrop (so blend modes see nothing behind the first marks), then over
// the background. Both are premultiplied words of one format, so every byte blends alike.
std::uint32_t over_background(std::uint32_t pixel, std::uint32_t background) {
    const std::uint32_t clear = 255 - (pixel >> 24);
    if (clear == 0) return pixel;            // opaque: nothing shows through
    if (pixel == 0) return background;       // untouched: the background alone
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= ((pixel >> shift & 0xFF) + ((background >> shift & 0xFF) * clear + 127) / 255) << shift;
    return out;
}

static_assert(std::endian::native == std::endian::little, "page buffers are written as little-endian words");

// An opaque native pixel as the word whose little-endian bytes are R, G, B, A.
std::uint32_t opaque_rgba_word(std::uint32_t pixel) { return (pixel & 0xFF00FF00) | (pixel >> 16 & 0xFF) | (pixel & 0xFF) << 16; }

// Opaque native pixels as words whose little-endian bytes are R, G, B, A: red and blue trade places.
__m128i opaque_rgba_words(__m128i pixels) {
    const __m128i green_alpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
    return _mm_or_si128(_mm_and_si128(pixels, green_alpha),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(pixels, 16), low), _mm_slli_epi32(_mm_and_si128(pixels, low), 16)));
}

// Four native pixels over an opaque background as R, G, B, A words, with over_background's
// arithmetic: its division rounds as x * y / 255 to the nearest does, and a sum past 255 (which
// premultiplied pixels never make) carries into the next channel as there.
__m128i over_opaque_rgba_words(__m128i pixels, __m128i background_lanes) {
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
    const auto two = [&](__m128i lanes) {
        const __m128i sum = _mm_add_epi16(lanes, multiply_lanes(background_lanes, inverse_lanes(alpha_lanes(lanes))));
        const __m128i carried = _mm_or_si128(_mm_and_si128(sum, low), _mm_slli_epi64(_mm_srli_epi16(sum, 8), 16));
        // Red and blue trade places.
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(carried, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    };
    return _mm_packus_epi16(two(_mm_unpacklo_epi8(pixels, zero)), two(_mm_unpackhi_epi8(pixels, zero)));
}

// One row over an opaque background, where every pixel comes out opaque: a single pass composites
// and reorders the bytes. It is the common case, and a part of every page's time. Most runs of a
// page's pixels are all untouched or all opaque, which need no blending: a block of them is
// taken whole, four pixels to a vector, the blend kept for blocks that mix.
void copy_row_over_opaque(const unsigned char* in, std::uint8_t* out, std::size_t row_bytes, std::uint32_t background) {
    constexpr std::size_t kBlockPixels = 8, kBlockBytes = kBlockPixels * 4;
    const std::uint32_t background_word = opaque_rgba_word(background);
    const __m128i background_words = _mm_set1_epi32(static_cast<int>(background_word));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u)), zero = _mm_setzero_si128();
    const __m128i background_lanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(background)), zero);
    std::size_t at = 0;
    // Each block is read whole before it is written: the row may be moved onto itself.
    for (; at + kBlockBytes <= row_bytes; at += kBlockBytes) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 16));
        auto* to = reinterpret_cast<__m128i*>(out + at);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(first, second), zero)) == 0xFFFF) {
            _mm_storeu_si128(to, background_words);
            _mm_storeu_si128(to + 1, background_words);
        } else if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(_mm_and_si128(first, second), alpha), alpha)) == 0xFFFF) {
            _mm_storeu_si128(to, opaque_rgba_words(first));
            _mm_storeu_si128(to + 1, opaque_rgba_words(second));
        } else {
            _mm_storeu_si128(to, over_opaque_rgba_words(first, background_lanes));
            _mm_storeu_si128(to + 1, over_opaque_rgba_words(second, background_lanes));
        }
    }
    for (; at < row_bytes; at += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, in + at, 4);
        pixel = opaque_rgba_word(over_background(pixel, background));
        std::memcpy(out + at, &pixel, 4);
    }
}

// The page's pixels out of the surface's memory, in place: over the background, turned into
// straight R, G, B, A, and moved to the front without the margins. Each row goes to a place
// before every byte of its own and later rows' pixels, so one forward pass reads nothing it wrote.
void pixels_in_place(const RenderSettings& render, Words& memory) {
    const std::uint8_t alpha = channel_byte(render.background[3]);
    const std::uint32_t background = native_premultiplied_pixel(channel_byte(render.background[0]), channel_byte(render.background[1]),
                                                                channel_byte(render.background[2]), alpha);
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(memory.data());
    const std::size_t stride = (std::size_t{render.width} + 2 * kMargin) * 4;
    const std::size_t row_bytes = std::size_t{render.width} * 4;
    std::vector<std::uint32_t> row(alpha == 255 ? 0 : render.width);
    const std::span<const std::uint8_t> row_bytes_view(reinterpret_cast<const std::uint8_t*>(row.data()), row.size() * 4);
    for (std::size_t y = 0; y < render.height; ++y) {
        const std::uint8_t* in = data + (y + kMargin) * stride + kMargin * 4;
        std::uint8_t* out = data + y * row_bytes;
        if (alpha == 255) {
            copy_row_over_opaque(in, out, row_bytes, background);
            continue;
        }
        std::memcpy(row.data(), in, row_bytes);
        if (alpha != 0)
            for (std::uint32_t& pixel : row) pixel = over_background(pixel, background);
        native_premultiplied_to_rgba(row_bytes_view, std::span(out, row_bytes));
    }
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
