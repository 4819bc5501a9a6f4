#pragma once
// The size a raster job draws at, within the renderer's limits: a tile is at most 4096 pixels a
// side, a whole page at most 8192 a side and 64,000,000 pixels, the scale reduced to fit. Known
// before anything is drawn, so a caller can tell what a job's result will hold.
#include <cstdint>
#include <expected>
#include <string>

#include "document/page_tree.hpp"
#include "leafmill/raster/page_job.hpp"

namespace leafmill {

// A page's size in points as raster jobs draw it: its visible box (crop box within media box)
// times the user unit, turned by its rotation. It may be empty or not finite.
struct PagePoints {
    float width = 612, height = 792;
};
PagePoints raster_page_points(const weft::PageInfo& page);

struct RasterGeometry {
    float scale = 1;                      // device pixels per point
    std::uint32_t width = 1, height = 1;  // pixels
    float offset_x = 0, offset_y = 0;     // a tile's position in the scaled page
};

// The geometry of `job` on a page of `points`, or the message that refuses it: an empty or
// invalid page box, a scale beyond the limits under `strict_scale`, or too many pixels.
std::expected<RasterGeometry, std::string> raster_geometry(PagePoints points, const PageJob& job, const RenderOptions& options);

}  // namespace leafmill
