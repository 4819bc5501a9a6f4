#include "interp/trace_device.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace weft {
namespace {

using Json = nlohmann::ordered_json;

// Four decimals are plenty for positions in points and keep the lines short.
Json number(double value) {
    if (!std::isfinite(value)) return nullptr;
    const double rounded = std::round(value * 10000) / 10000;
    return rounded == 0 ? 0.0 : rounded;
}

Json rect_json(const std::optional<Rect>& r) {
    if (!r) return nullptr;
    return Json::array({number(r->x0), number(r->y0), number(r->x1), number(r->y1)});
}

Json matrix_json(const Matrix& m) {
    return Json::array({number(m.a), number(m.b), number(m.c), number(m.d), number(m.e), number(m.f)});
}

const char* mode_name(DrawMode mode) {
    switch (mode) {
        case DrawMode::Fill: return "fill";
        case DrawMode::Stroke: return "stroke";
        case DrawMode::Clip: return "clip";
        case DrawMode::Invisible: return "invisible";
    }
    return "fill";
}

}  // namespace

void TraceDevice::begin_marked_content(ByteSpan tag, std::optional<std::int32_t> mcid, const PropertyList*) {
    Json line{{"op", "begin_mc"}, {"tag", utf8_lossy(tag)}, {"mcid", mcid ? Json(*mcid) : Json(nullptr)}};
    sink_(line.dump());
}

void TraceDevice::end_marked_content() { sink_(Json{{"op", "end_mc"}}.dump()); }

void TraceDevice::record_glyph(const Glyph& glyph, const Matrix& transform, const Matrix& glyph_transform, DrawMode mode) {
    const Point origin = apply(concat(glyph_transform, transform), {0, 0});
    Json line{{"op", "glyph"},
              {"text", glyph.text ? Json(utf8_lossy(ByteSpan(reinterpret_cast<const std::uint8_t*>(glyph.text->data()), glyph.text->size())))
                                  : Json(nullptr)},
              {"code", glyph.code.code},
              {"x", number(origin.x)},
              {"y", number(origin.y)},
              {"mode", mode_name(mode)}};
    sink_(line.dump());
}

void TraceDevice::push_clip_bounds(Path page_space_path) {
    sink_(Json{{"op", "clip_push"}, {"bbox", rect_json(outline_bounds(page_space_path))}}.dump());
}

void TraceDevice::pop_clip_bounds() { sink_(Json{{"op", "clip_pop"}}.dump()); }

void TraceDevice::record_path_bounds(const Path& path, const Matrix& transform) {
    sink_(Json{{"op", "path"}, {"bbox", rect_json(control_bounds(transform_path(path, transform)))}, {"transform", matrix_json(transform)}}.dump());
}

void TraceDevice::record_image_bounds(std::uint32_t width, std::uint32_t height, const Matrix& ctm) {
    sink_(Json{{"op", "image"}, {"width", width}, {"height", height}, {"ctm", matrix_json(ctm)}}.dump());
}

}  // namespace weft
