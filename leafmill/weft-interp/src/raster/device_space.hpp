#pragma once
// Page space to device pixels, identical for a whole page and any tile of it: points are scaled
// as for the whole page, clamped to what Cairo's 24.8 fixed point holds, rounded to 1/256 pixel,
// and only then moved by the tile's whole-pixel offset, so that every tile sees the same
// coordinates as the page, shifted by a whole number of pixels.
#include <optional>

#include "geometry/matrix.hpp"
#include "geometry/path.hpp"

namespace weft {

inline constexpr double kMaxDeviceCoordinate = 4194304.0;  // 2^22
// Largest distance, in pixels, between a curve and the lines drawn for it.
inline constexpr double kCurveTolerance = 0.1;
inline constexpr int kMaxCurveSteps = 1000;

struct DeviceSpace {
    double scale_x = 1, scale_y = 1;
    double offset_x = 0, offset_y = 0;  // whole pixels

    // User space (through `ctm` into page space) to full-page device space, before rounding.
    Matrix full_page(const Matrix& ctm) const { return concat(ctm, Matrix{scale_x, 0, 0, scale_y, 0, 0}); }
    // Nothing for a non-finite point.
    std::optional<Point> place(Point full_page_point) const;
};

// The path with its curves replaced by lines no farther than `tolerance` from them.
Path flatten_curves(const Path& path, double tolerance);
// The path in tile pixels, curves flattened, into `out` (its room is reused); points that are not
// finite are dropped.
void device_path(const Path& path, const Matrix& to_full_page, const DeviceSpace& space, Path& out);
// Finite, and invertible without overflow.
bool usable_matrix(const Matrix& m);
// The pattern matrix (tile pixels to source space) for a source Cairo samples through pixman's
// 16.16 fixed point (smoothed images, turned pattern cells, shading ramps): the full-page one,
// its linear part rounded to 2^-15 and the source point at the pixel of the source's origin to
// 2^-16, then moved by the tile's offset. Every value is then exact in fixed point, so pixman
// samples a tile at exactly the page's positions. Nothing when the placement cannot be inverted.
std::optional<Matrix> sampling_matrix(const Matrix& source_to_full_page, const DeviceSpace& space);

}  // namespace weft
