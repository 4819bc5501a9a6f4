#pragma once
// The child view's rectangle from the interface's page coordinates.
#include <optional>

#include "core/result.hpp"
#include "core/window_shell.hpp"

namespace tw::web_import {

// Scales by dpr ÷ scale (1 when either is unusable; limited to 0.25..5; snapped to 1 within 0.01),
// then raises the position to 0 and the size to 1. Unrounded.
Rect embed_rect(double x, double y, double width, double height, std::optional<double> dpr,
                std::optional<double> scale);

// The rectangle for the window `main`; "main window not found" without it.
Result<Rect> main_window(WindowShell& shell, double x, double y, double width, double height,
                         std::optional<double> dpr);

}  // namespace tw::web_import
