#pragma once
// The callbacks through which the interpreter reports what a page draws. Every callback has an
// empty default, so a device overrides only what it needs.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/face_identity.hpp"
#include "fonts/font.hpp"
#include "geometry/matrix.hpp"
#include "geometry/path.hpp"
#include "objects/object_source.hpp"
#include "paint/paint.hpp"
#include "paint/raster_image.hpp"

namespace weft {

enum class DrawMode { Fill, Stroke, Clip, Invisible };

// One painted glyph. Glyph space is the font's own: 1000 units per text-space unit for every
// font but Type 3, whose glyph space is mapped by its font matrix.
struct Glyph {
    const Font* font = nullptr;
    CharCode code;
    std::optional<std::string_view> text;  // Unicode, UTF-8; valid during the callback
    std::optional<double> width;      // advance width in glyph space
    bool type3 = false;
    bool vertical = false;

    Path outline() const { return font ? glyph_outline(*font, code) : Path{}; }
};

// One glyph of a string shown at once: what it shows, and where its glyph space lies (the
// translation of its glyph transform; the rest of that transform is the string's).
struct ShownGlyph {
    CharCode code;
    bool has_text = false;
    std::string_view text;  // Unicode, UTF-8, when `has_text`; valid during the callback
    bool has_width = false;
    double width = 0;  // advance width in glyph space, when `has_width`
    double e = 0, f = 0;
};

// The glyphs of one shown string of a simple font (not Type 3) written horizontally: they share
// the font and the linear part of the glyph transform (a, b, c, d; e and f are each glyph's).
struct ShownString {
    const Font* font = nullptr;
    Matrix glyph_linear;
    std::span<const ShownGlyph> glyphs;

    Glyph glyph(const ShownGlyph& shown) const;
    Matrix glyph_transform(const ShownGlyph& shown) const {
        return {glyph_linear.a, glyph_linear.b, glyph_linear.c, glyph_linear.d, shown.e, shown.f};
    }
};

// A glyph's outline as its face gives it (glyph space, 1000 units per em), with what names it:
// the face's identity and the glyph's index.
struct GlyphOutline {
    const Path& path;
    FaceIdentity face;
    std::uint32_t index = 0;
};

// A marked-content property list; entries are read with references followed.
struct PropertyList {
    const ObjectSource* source = nullptr;
    ObjectRef dictionary;
    ObjectRef get(std::string_view key) const { return source ? entry(*source, dictionary, key) : nullptr; }
};

// A soft mask as a device made it; only that device reads it.
struct SoftMask {
    virtual ~SoftMask() = default;
};

// One cell of a tiling pattern as a device drew it, repeated by that device only.
struct Tile {
    virtual ~Tile() = default;
};

// How a soft mask's group becomes coverage.
struct SoftMaskStyle {
    bool luminosity = true;       // else the group's alpha
    Rgb backdrop;                 // luminosity: what the group is drawn over
    std::vector<float> transfer;  // 256 values: coverage through /TR; empty for identity
};

class Device {
public:
    virtual ~Device() = default;
    // BMC and BDC, whether or not optional content hides the sequence.
    virtual void begin_marked_content(ByteSpan /*tag*/, std::optional<std::int32_t> /*mcid*/, const PropertyList* /*properties*/) {}
    // EMC, whether or not optional content hides it.
    virtual void end_marked_content() {}
    // Whether `record_glyph` reads the glyph's text; when it does not, the interpreter skips
    // working out the Unicode of every glyph. Asked once, when the interpreter is made.
    virtual bool wants_glyph_text() const { return true; }
    // `transform` maps user space to page space; `glyph_transform` maps glyph space into user space.
    virtual void record_glyph(const Glyph& /*glyph*/, const Matrix& /*transform*/, const Matrix& /*glyph_transform*/, DrawMode /*mode*/) {}
    // The glyphs of a shown string, in order, as `record_glyph` would get them one by one (which
    // this does); a device that records many glyphs takes the string whole. Not for devices that
    // paint: their glyphs come one by one.
    virtual void record_glyphs(const ShownString& shown, const Matrix& transform, DrawMode mode);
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

    // Painting. Only for a device that paints does the interpreter work out colours and line
    // styles, run Type 3 glyph procedures and make the calls below; they come after the
    // recording callbacks of the same operator. Its answer holds for the device's whole life.
    virtual bool paints() const { return false; }
    // Follow the interpreter's own saves and restores of the graphics state (q, Q, forms,
    // glyph procedures), so that clips end with the state that set them.
    virtual void save_state() {}
    virtual void restore_state() {}
    // `ctm` maps the path's user space to page space.
    virtual void fill_path(const Path& /*path*/, const Matrix& /*ctm*/, bool /*even_odd*/, const Paint& /*paint*/) {}
    // A glyph filled with the non-zero rule: `glyph_to_user` places its outline in user space.
    // A device may keep what it made of the outline for the next time the glyph is shown.
    virtual void fill_glyph(const GlyphOutline& glyph, const Matrix& glyph_to_user, const Matrix& ctm, const Paint& paint) {
        fill_path(transform_path(glyph.path, glyph_to_user), ctm, false, paint);
    }
    // The pen (width, dash) is in the same user space as the path.
    virtual void stroke_path(const Path& /*path*/, const Matrix& /*ctm*/, const StrokeStyle& /*style*/, const Paint& /*paint*/) {}
    // Intersects the clip with a path given in page space; an empty path clips everything away.
    virtual void clip_path(const Path& /*page_space_path*/, bool /*even_odd*/) {}
    // Page space to device pixels, so that images are decoded no finer than the device shows them.
    virtual Matrix page_to_device() const { return Matrix{}; }
    // `ctm` maps the unit square to page space; the image's first row lies along y = 1.
    virtual void draw_image(const RasterImage& /*image*/, const Matrix& /*ctm*/, double /*alpha*/, BlendMode /*blend*/) {}
    // A transparency group: what is drawn until its end is composited as one object, with
    // `alpha` and `blend`; `knockout` asks each object to replace, not cover, the ones before it;
    // objects in a group that is not `isolated` blend with what lies behind the group.
    virtual void begin_group(double /*alpha*/, BlendMode /*blend*/, bool /*knockout*/, bool /*isolated*/) {}
    virtual void end_group() {}
    // Soft masks: what is drawn between begin and end makes a mask instead of painting; the
    // mask set applies to everything painted after it, until a restore of the state before it.
    virtual void begin_soft_mask() {}
    virtual std::shared_ptr<const SoftMask> end_soft_mask(const SoftMaskStyle& /*style*/) { return nullptr; }
    virtual void set_soft_mask(std::shared_ptr<const SoftMask> /*mask*/) {}
    // Tiling patterns: the cell between begin and end is drawn once and, when `repeat` is set,
    // repeated every step (the cell's size). `begin_tile` gives the transform from pattern space
    // to the space the cell is drawn in, in place of page space; nothing when the device cannot
    // draw the cell.
    virtual std::optional<Matrix> begin_tile(const Matrix& /*pattern_to_page*/, const Rect& /*cell*/, bool /*repeat*/) { return std::nullopt; }
    virtual std::shared_ptr<const Tile> end_tile() { return nullptr; }
    // Paints `paint` through the alpha of a stencil mask placed like an image.
    virtual void fill_image_mask(const RasterImage& /*mask*/, const Matrix& /*ctm*/, const Paint& /*paint*/) {}
};

}  // namespace weft
