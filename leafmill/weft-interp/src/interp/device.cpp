// What a device that takes glyphs one by one makes of a string shown at once.
#include "interp/device.hpp"

namespace weft {

Glyph ShownString::glyph(const ShownGlyph& shown) const {
    Glyph glyph;
    glyph.font = font;
    glyph.code = shown.code;
    if (shown.has_text) glyph.text = shown.text;
    if (shown.has_width) glyph.width = shown.width;
    return glyph;
}

void Device::record_glyphs(const ShownString& shown, const Matrix& transform, DrawMode mode) {
    for (const ShownGlyph& glyph : shown.glyphs) record_glyph(shown.glyph(glyph), transform, shown.glyph_transform(glyph), mode);
}

}  // namespace weft
