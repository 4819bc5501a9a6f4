#pragma once
// The second road out of a raster session: pdf_raster_post takes one raster with raster_wait and
// posts its pixels to the calling web view's script, with a descriptor of what they are.
#include <cstdint>
#include <span>
#include <string>

#include "core/command.hpp"
#include "viewer/raster_wait.hpp"

namespace tw::viewer {

// {"height","millis","page","quick","raster","tag","tile","width"}: compact, keys sorted; the tile as
// [x, y, w, h] or null for a whole page. The want's `visible` is not part of it.
std::string raster_post_descriptor(std::uint32_t id, const Want& want, const RasterReady& raster);

std::span<const CommandDef> raster_post_commands();

}  // namespace tw::viewer
