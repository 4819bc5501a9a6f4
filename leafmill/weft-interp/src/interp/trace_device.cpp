#include "interp/trace_device.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "json/json.hpp"
#include "text/utf8.hpp"

namespace weft {
namespace {

// One JSON object written straight into the device's reused string: a page can send tens of
// thousands of lines, so no JSON values are built. Numbers and strings come out as a JSON library's
// compact dump writes them.
class Line {
public:
    Line(std::string& text, std::string_view op) : text_(text) {
        text_.clear();
        put("{\"op\":");
        string(op);
    }
    Line& key(std::string_view name) {
        put(",\"");
        put(name);
        put("\":");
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
        put("null");
        return *this;
    }
    Line& integer(std::int64_t value) {
        char digits[24];
        text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        return *this;
    }
    // Four decimals are plenty for positions in points and keep the lines short.
    Line& number(double value) {
        if (!std::isfinite(value)) return null();
        const double scaled = std::round(value * 10000);
        const double rounded = scaled / 10000;
        if (rounded == 0) {
            put("0.0");
        } else if (std::fabs(scaled) < 1e15) {
            ten_thousandths(static_cast<std::int64_t>(scaled));
        } else if (std::fabs(rounded) >= 1e15) {
            text_ += nlohmann::json(rounded).dump();  // exponent forms, rare enough to format the slow way
        } else {
            // Below 1e15 and at least 1e-4 the shortest round-trip digits come out without an exponent.
            char digits[40];
            char* const end = std::to_chars(digits, digits + sizeof digits, rounded, std::chars_format::fixed).ptr;
            text_.append(digits, end);
            if (std::find(digits, end, '.') == end) text_ += ".0";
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
    void put(std::string_view part) { text_.append(part.data(), part.size()); }
    // A count of ten-thousandths below 1e15 written as its decimal, which is then the shortest text
    // that reads back as the count divided by 10,000: decimals of at most 15 digits map to distinct
    // doubles. Trailing zeros of the fraction go, one digit stays.
    void ten_thousandths(std::int64_t count) {
        if (count < 0) text_ += '-';
        const std::uint64_t magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
        char digits[24];
        text_.append(digits, std::to_chars(digits, digits + sizeof digits, magnitude / 10000).ptr);
        unsigned fraction = magnitude % 10000;
        char places[5] = {'.', char('0' + fraction / 1000), char('0' + fraction / 100 % 10), char('0' + fraction / 10 % 10), char('0' + fraction % 10)};
        std::size_t length = 5;
        while (length > 2 && places[length - 1] == '0') --length;
        text_.append(places, length);
    }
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

    std::string& text_;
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
    Line line(line_, "begin_mc");
    line.key("tag").string(utf8_lossy(tag)).key("mcid");
    if (mcid) line.integer(*mcid);
    else line.null();
    sink_(line.done());
}

void TraceDevice::end_marked_content() { sink_(Line(line_, "end_mc").done()); }

void TraceDevice::record_glyph(const Glyph& glyph, const Matrix& transform, const Matrix& glyph_transform, DrawMode mode) {
    const Point origin = apply(concat(glyph_transform, transform), {0, 0});
    Line line(line_, "glyph");
    line.key("text");
    if (glyph.text) line.string(utf8_lossy(ByteSpan(reinterpret_cast<const std::uint8_t*>(glyph.text->data()), glyph.text->size())));
    else line.null();
    line.key("code").integer(glyph.code.code).key("x").number(origin.x).key("y").number(origin.y).key("mode").string(mode_name(mode));
    sink_(line.done());
}

void TraceDevice::push_clip_bounds(Path page_space_path) {
    sink_(Line(line_, "clip_push").key("bbox").rect(outline_bounds(page_space_path)).done());
}

void TraceDevice::pop_clip_bounds() { sink_(Line(line_, "clip_pop").done()); }

void TraceDevice::record_path_bounds(const Path& path, const Matrix& transform) {
    sink_(Line(line_, "path").key("bbox").rect(control_bounds(path, transform)).key("transform").matrix(transform).done());
}

void TraceDevice::record_image_bounds(std::uint32_t width, std::uint32_t height, const Matrix& ctm) {
    sink_(Line(line_, "image").key("width").integer(width).key("height").integer(height).key("ctm").matrix(ctm).done());
}

}  // namespace weft
