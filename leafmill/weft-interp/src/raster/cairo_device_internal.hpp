#pragma once
// What the Cairo device's own source files share with each other; nothing else includes it.
#include "raster/cairo_device.hpp"

namespace weft {

// The Cairo operator that composites in a blend mode.
inline cairo_operator_t operator_of(BlendMode mode) {
    switch (mode) {
        case BlendMode::Normal: return CAIRO_OPERATOR_OVER;
        case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
        case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
        case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
        case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
        case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
        case BlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
        case BlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
        case BlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
        case BlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
        case BlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
        case BlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
        case BlendMode::Hue: return CAIRO_OPERATOR_HSL_HUE;
        case BlendMode::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
        case BlendMode::Color: return CAIRO_OPERATOR_HSL_COLOR;
        case BlendMode::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    }
    return CAIRO_OPERATOR_OVER;
}

// A tiling pattern as the device paints with it.
struct CairoTile final : Tile {
    explicit CairoTile(cairo_pattern_t* p) : pattern(p) {}
    ~CairoTile() override { cairo_pattern_destroy(pattern); }
    CairoTile(const CairoTile&) = delete;
    CairoTile& operator=(const CairoTile&) = delete;
    cairo_pattern_t* pattern;  // the cell, repeated, placed in surface pixels
};

// A soft mask as the device composites through it.
struct CairoSoftMask final : SoftMask {
    explicit CairoSoftMask(cairo_surface_t* s) : surface(s) {}
    ~CairoSoftMask() override { cairo_surface_destroy(surface); }
    CairoSoftMask(const CairoSoftMask&) = delete;
    CairoSoftMask& operator=(const CairoSoftMask&) = delete;
    cairo_surface_t* surface;  // A8, the size of the drawing surface
};

inline cairo_surface_t* mask_surface(const SoftMask& mask) { return static_cast<const CairoSoftMask&>(mask).surface; }

}  // namespace weft
