#pragma once
// The viewer's raster-session commands: pdf_raster_open, pdf_raster_want, pdf_raster_close.
#include <span>

#include "core/command.hpp"

namespace tw::viewer {

std::span<const CommandDef> viewer_commands();

}  // namespace tw::viewer
