#pragma once
#include <cstdint>
#include <span>

namespace tw {

// The default window icon: 32 x 32 pixels, 8-bit RGBA, embedded from config/icon-32x32.rgba.
std::span<const std::uint8_t> default_window_icon_rgba();

}  // namespace tw
