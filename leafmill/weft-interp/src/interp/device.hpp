#pragma once
// The callbacks through which the interpreter reports what a page draws. Every callback has an
// empty default, so a device overrides only what it needs.
#include <cstdint>
#include <optional>
#include <string>

#include "fonts/font.hpp"
#include "geometry/matrix.hpp"
#include "geometry/path.hpp"
#include "objects/object_source.hpp"

namespace weft {

enum class DrawMode { Fill, Stroke, Clip, Invisible };

// One painted glyph. Glyph space is the font's own: 1000 units per text-space unit for every
// font but Type 3, whose glyph space is mapped by its font matrix.
struct Glyph {
    const Font* font = nullptr;
    CharCode code;
    std::optional<std::string> text;  // Unicode, UTF-8
    std::optional<double> width;      // advance width in glyph space
    bool type3 = false;
    bool vertical = false;

    Path outline() const { return font ? glyph_outline(*font, code) : Path{}; }
};

// A marked-content property list; entries are read with references followed.
struct PropertyList {
    const ObjectSource* source = nullptr;
    ObjectRef dictionary;
    ObjectRef get(std::string_view key) const { return source ? entry(*source, dictionary, key) : nullptr; }
};

class Device {
public:
    virtual ~Device() = default;
    // BMC and BDC, whether or not optional content hides the sequence.
    virtual void begin_marked_content(ByteSpan /*tag*/, std::optional<std::int32_t> /*mcid*/, const PropertyList* /*properties*/) {}
    // EMC, whether or not optional content hides it.
    virtual void end_marked_content() {}
    // `transform` maps user space to page space; `glyph_transform` maps glyph space into user space.
    virtual void record_glyph(const Glyph& /*glyph*/, const Matrix& /*transform*/, const Matrix& /*glyph_transform*/, DrawMode /*mode*/) {}
    // A clip that takes effect, as a path in page space.
    virtual void push_clip_bounds(Path /*page_space_path*/) {}
    // Undoes the last push when the state that held it is restored or a form ends.
    virtual void pop_clip_bounds() {}
    // Whether the device reads path fills and strokes now; when it does not, the interpreter
    // skips building stroke outlines and thin-path quadrilaterals.
    virtual bool wants_graphic_bounds() const { return true; }
    virtual void record_path_bounds(const Path& /*path*/, const Matrix& /*transform*/) {}
    // `ctm` is the transform with [1/W 0 0 -1/H 0 1] concatenated.
    virtual void record_image_bounds(std::uint32_t /*width*/, std::uint32_t /*height*/, const Matrix& /*ctm*/) {}
};

}  // namespace weft
