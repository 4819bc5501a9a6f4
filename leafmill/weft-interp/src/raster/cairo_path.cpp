/*
 * Replays a path as Cairo calls in place of the context's former path, raising quadratic curves to
 * the cubics Cairo draws.
 */
#include "raster/cairo_path.hpp"

namespace weft {

void add_path(cairo_t* cairo, const Path& path, double dx, double dy) {
    cairo_new_path(cairo);
    for (const auto& element : path) {
        const auto& p = element.points;
        switch (element.verb) {
            case PathVerb::MoveTo: cairo_move_to(cairo, p[0].x + dx, p[0].y + dy); break;
            case PathVerb::LineTo: cairo_line_to(cairo, p[0].x + dx, p[0].y + dy); break;
            case PathVerb::QuadTo: {
                const Point control{p[0].x + dx, p[0].y + dy}, end{p[1].x + dx, p[1].y + dy};
                double x = 0, y = 0;
                // Without a current point the read below would give (0, 0), so the curve starts at
                // its control point instead.
                if (!cairo_has_current_point(cairo)) cairo_move_to(cairo, control.x, control.y);
                cairo_get_current_point(cairo, &x, &y);
                // The same curve as a cubic: start (0, 0), control (3, 3) and end (6, 0) give the
                // controls (2, 2) and (4, 2).
                cairo_curve_to(cairo, x + 2.0 / 3 * (control.x - x), y + 2.0 / 3 * (control.y - y), end.x + 2.0 / 3 * (control.x - end.x),
                               end.y + 2.0 / 3 * (control.y - end.y), end.x, end.y);
                break;
            }
            case PathVerb::CubicTo: cairo_curve_to(cairo, p[0].x + dx, p[0].y + dy, p[1].x + dx, p[1].y + dy, p[2].x + dx, p[2].y + dy); break;
            case PathVerb::Close: cairo_close_path(cairo); break;
        }
    }
}

}  // namespace weft
