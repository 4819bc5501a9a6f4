#include "interp/trace_device.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace weft {
namespace {

// One JSON object written straight into a string: a page can send tens of thousands of lines, so
// no JSON values are built. Numbers and strings come out as a JSON library's compact dump writes them.
class Line {
public:
    explicit Line(std::string_view op) {
        text_ = "{\"op\":";
        string(op);
    }
    Line& key(std::string_view name) {
        text_ += ",\"";
        text_ += name;
        text_ += "\":";
        return *this;
    }
    Line& string(std::string_view value) {
        text_ += '"';
        for (const char ch : value) {
            switch (ch) {
                case '"': text_ += "\\\""; break;
                case '\\': text_ += "\\\\"; break;
                case '\b': text_ += "\\b"; break;
                case '\f': text_ += "\\f"; break;
                case '\n': text_ += "\\n"; break;
                case '\r': text_ += "\\r"; break;
                case '\t': text_ += "\\t"; break;
                default:
                    if (static_cast<unsigned char>(ch) < 0x20) fmt::format_to(std::back_inserter(text_), "\\u{:04x}", static_cast<unsigned>(ch));
                    else text_ += ch;
            }
        }
        text_ += '"';
        return *this;
    }
    Line& null() {
        text_ += "null";
        return *this;
    }
    Line& integer(std::int64_t value) {
        fmt::format_to(std::back_inserter(text_), "{}", value);
        return *this;
    }
    // Four decimals are plenty for positions in points and keep the lines short.
    Line& number(double value) {
        if (!std::isfinite(value)) return null();
        const double rounded = std::round(value * 10000) / 10000;
        if (rounded == 0) {
            text_ += "0.0";
        } else if (std::fabs(rounded) >= 1e15) {
            text_ += nlohmann::json(rounded).dump();  // exponent forms, rare enough to format the slow way
        } else {
            const auto start = text_.size();
            fmt::format_to(std::back_inserter(text_), "{}", rounded);
            if (text_.find_first_of(".e", start) == std::string::npos) text_ += ".0";
        }
        return *this;
    }
    Line& rect(const std::optional<Rect>& r) {
        if (!r) return null();
        return numbers({r->x0, r->y0, r->x1, r->y1});
    }
    Line& matrix(const Matrix& m) { return numbers({m.a, m.b, m.c, m.d, m.e, m.f}); }
    const std::string& done() {
        text_ += '}';
        return text_;
    }

private:
    Line& numbers(std::initializer_list<double> values) {
        char separator = '[';
        for (const double value : values) {
            text_ += separator;
            number(value);
            separator = ',';
        }
        text_ += ']';
        return *this;
    }

    std::string text_;
};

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
    Line line("begin_mc");
    line.key("tag").string(utf8_lossy(tag)).key("mcid");
    if (mcid) line.integer(*mcid);
    else line.null();
    sink_(line.done());
}

void TraceDevice::end_marked_content() { sink_(Line("end_mc").done()); }

void TraceDevice::record_glyph(const Glyph& glyph, const Matrix& transform, const Matrix& glyph_transform, DrawMode mode) {
    const Point origin = apply(concat(glyph_transform, transform), {0, 0});
    Line line("glyph");
    line.key("text");
    if (glyph.text) line.string(utf8_lossy(ByteSpan(reinterpret_cast<const std::uint8_t*>(glyph.text->data()), glyph.text->size())));
    else line.null();
    line.key("code").integer(glyph.code.code).key("x").number(origin.x).key("y").number(origin.y).key("mode").string(mode_name(mode));
    sink_(line.done());
}

void TraceDevice::push_clip_bounds(Path page_space_path) {
    sink_(Line("clip_push").key("bbox").rect(outline_bounds(page_space_path)).done());
}

void TraceDevice::pop_clip_bounds() { sink_(Line("clip_pop").done()); }

void TraceDevice::record_path_bounds(const Path& path, const Matrix& transform) {
    sink_(Line("path").key("bbox").rect(control_bounds(transform_path(path, transform))).key("transform").matrix(transform).done());
}

void TraceDevice::record_image_bounds(std::uint32_t width, std::uint32_t height, const Matrix& ctm) {
    sink_(Line("image").key("width").integer(width).key("height").integer(height).key("ctm").matrix(ctm).done());
}

}  // namespace weft
