#pragma once
// Drawing one page, with its annotation appearances, into an RGBA buffer. Usable on its
// own: the render pool's page jobs call it, and so does anything that needs a page's pixels.
#include <array>
#include <cstdint>
#include <optional>

#include "document/load.hpp"
#include "interp/settings.hpp"
#include "paint/words.hpp"

namespace weft {

// The page colour setting: its first three bytes are the background (red, green, blue); the
// other bytes are carried for the drawing and change nothing of the background.
struct PageColor {
    std::array<std::uint8_t, 6> bytes{};
};

struct RenderSettings {
    float scale_x = 1, scale_y = 1;      // device pixels per point
    std::uint32_t width = 0, height = 0;  // pixels
    std::array<float, 4> background{1, 1, 1, 1};  // red, green, blue, alpha, 0..1
    float offset_x = 0, offset_y = 0;    // origin offset in pixels (a tile's position)
    std::optional<PageColor> page_color;
};

// Draws the page and returns its pixels: width x height words of R, G, B, A bytes with straight
// alpha, rows from the top and no padding. Their memory is the drawing's own, taken from the spare
// buffers and larger than the words; `keep_spare_words` hands it back for a later page to draw
// into. The device matrix is the scale times the page transform, moved by minus the offset.
// Honours the settings' cancel flag and reports through its warning sink as any interpreter run does.
Words rasterize_page(const ParsedDocument& document, const PageInfo& page, InterpreterCache& cache, const InterpreterSettings& settings,
                     const RenderSettings& render);

}  // namespace weft
