#include <algorithm>
#include <cmath>
#include <utility>

#include "fonts/font.hpp"
#include "fonts/glyph_names.hpp"
#include "text/utf8.hpp"

namespace weft {
namespace {

template <class Range>
const Range* find_range(const std::vector<Range>& ranges, std::uint32_t cid) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cid, [](std::uint32_t c, const Range& r) { return c < r.first; });
    // Later entries win; look back over the few ranges that start at or below the CID.
    for (int steps = 0; it != ranges.begin() && steps < 8; ++steps) {
        --it;
        if (cid <= it->last) return &*it;
    }
    return nullptr;
}

std::optional<std::uint32_t> simple_glyph(const Font& font, unsigned code) {
    const FontFace& face = *face_of(font);
    const std::string& name = font.glyph_names[code];
    if (face.is_truetype()) {
        // A glyph name gives the Unicode lookup; symbolic codes use the (3,0) and (1,0) tables.
        if (!name.empty() && !font.symbolic) {
            if (const auto text = glyph_name_to_unicode(name)) {
                char32_t first = 0;
                decode_utf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
                            [&first](char32_t cp) { if (!first) first = cp; });
                if (const auto glyph = face.unicode_glyph(first)) return glyph;
            }
        }
        for (const std::uint32_t candidate : {code, 0xF000 + code, 0xF100 + code, 0xF200 + code})
            if (const auto glyph = face.cmap_glyph(3, 0, candidate)) return glyph;
        if (const auto glyph = face.cmap_glyph(1, 0, code)) return glyph;
        if (!name.empty())
            if (const auto glyph = face.glyph_by_name(name)) return glyph;
        if (const auto glyph = face.unicode_glyph(code)) return glyph;
        return code < face.glyph_count() && !font.substituted ? std::optional<std::uint32_t>(code) : std::nullopt;
    }
    if (!name.empty())
        if (const auto glyph = face.glyph_by_name(name)) return glyph;
    return face.builtin_glyph(code);
}

std::optional<std::uint32_t> composite_glyph(const Font& font, std::uint32_t cid) {
    const FontFace& face = *face_of(font);
    if (font.substituted) {
        // A substitute face knows Unicode, not the collection's CIDs.
        if (font.collection_unicode && cid < font.collection_unicode->size() && (*font.collection_unicode)[cid])
            return face.cmap_glyph(3, 1, (*font.collection_unicode)[cid]);
        return std::nullopt;
    }
    if (font.cid_font_type2 || face.is_truetype()) {
        if (font.cid_to_gid.empty()) return cid;
        if (cid < font.cid_to_gid.size()) return font.cid_to_gid[cid];
        return std::nullopt;
    }
    return face.glyph_of_cid(cid);
}

}  // namespace

const std::shared_ptr<FontFace>& face_of(const Font& font) {
    if (font.open_face) {
        auto opened = std::exchange(font.open_face, nullptr)();
        font.face = std::move(opened.face);
        font.substituted = opened.substituted;
        if (font.complete_encoding) std::exchange(font.complete_encoding, nullptr)(font);
    }
    return font.face;
}

bool face_pending(const Font& font) { return static_cast<bool>(font.open_face); }

std::uint32_t cid_of(const Font& font, CharCode code) {
    if (font.kind != FontKind::Type0) return code.code;
    return font.encoding ? lookup_cid(*font.encoding, code).value_or(0) : code.code;
}

namespace {

// The font's own program, opened now if it was not yet; null when a substitute stands in for it
// or none could be read. Whether a substitute stands in is known for certain only once the face
// is open, except for a font without a program, which is never opened for this.
const FontFace* own_face(const Font& font) {
    if (font.substituted) return nullptr;
    const auto& face = face_of(font);
    return font.substituted ? nullptr : face.get();
}

// Last resort for a simple font: the code point that the embedded program's Unicode cmap gives
// the named glyph.
std::optional<std::string> embedded_cmap_text(const Font& font, const std::string& name) {
    const FontFace* face = name.empty() ? nullptr : own_face(font);
    if (!face) return std::nullopt;
    const auto glyph = face->glyph_by_name(name);
    const auto code_point = glyph ? face->unicode_of_glyph(*glyph) : std::nullopt;
    if (!code_point) return std::nullopt;
    std::string out;
    append_utf8(out, *code_point);
    return out;
}

}  // namespace

namespace {

std::optional<std::string> find_unicode(const Font& font, CharCode code) {
    if (font.to_unicode)
        if (auto text = lookup_unicode(*font.to_unicode, code)) return text;
    if (font.to_unicode_identity && code.length == 2 && (code.code < 0xD800 || code.code > 0xDFFF) && code.code != 0) {
        std::string out;
        append_utf8(out, code.code);
        return out;
    }
    if (font.kind == FontKind::Type0) {
        const auto cid = cid_of(font, code);
        if (font.collection_unicode && cid < font.collection_unicode->size() && (*font.collection_unicode)[cid]) {
            std::string out;
            append_utf8(out, (*font.collection_unicode)[cid]);
            return out;
        }
        // Last, the name the font program gives the glyph.
        if (const FontFace* face = own_face(font))
            if (const auto glyph = glyph_index_of(font, code))
                if (const auto name = face->glyph_name(*glyph); !name.empty()) return glyph_name_to_unicode(name);
        return std::nullopt;
    }
    if (code.code > 255) return std::nullopt;
    // The face names codes the encoding leaves without one, and only those, once it is open.
    if (font.complete_encoding && font.glyph_names[code.code].empty()) face_of(font);
    const std::string& name = font.glyph_names[code.code];
    if (auto text = glyph_name_to_unicode(name)) return text;
    // Fonts made from TeX name their glyphs "a" and the code in decimal; no Dingbats glyph sits at
    // the code its name spells, so the two readings never meet. Type 3 names label the producer's
    // own glyph procedures, never a Dingbats face's glyphs.
    const bool tex_name = name.size() > 1 && name[0] == 'a' && name.substr(1) == std::to_string(code.code);
    if (!tex_name && font.kind != FontKind::Type3)
        if (auto text = dingbat_name_to_unicode(name)) return text;
    if (!font.base_glyph_names[code.code].empty()) return glyph_name_to_unicode(font.base_glyph_names[code.code]);
    if (tex_name && code.code >= 32 && code.code < 127) return std::string(1, static_cast<char>(code.code));
    return embedded_cmap_text(font, name);
}

}  // namespace

std::optional<std::string_view> unicode_not_kept(const Font& font, CharCode code, std::string& scratch) {
    if (font.kind == FontKind::Type0 || code.length != 1 || code.code > 255) {
        auto text = find_unicode(font, code);
        if (!text) return std::nullopt;
        scratch = std::move(*text);
        return scratch;
    }
    auto& known = font.unicode_texts[code.code];
    if (!known) known = find_unicode(font, code);
    if (!*known) return std::nullopt;
    return **known;
}

void read_program_width(const Font& font, std::uint32_t code) {
    font.widths_from_program.reset(code);
    if (const auto glyph = glyph_index_of(font, {code, 1})) font.widths[code] = font.face->advance(*glyph);
}

std::optional<double> composite_width_of(const Font& font, CharCode code) {
    const auto cid = cid_of(font, code);
    if (const auto* range = find_range(font.cid_widths, cid)) return range->width;
    return font.default_width;
}

VerticalMetrics vertical_metrics_of(const Font& font, CharCode code) {
    const auto cid = cid_of(font, code);
    if (const auto* range = find_range(font.cid_vertical, cid)) return {range->w1, range->vx, range->vy};
    return {font.default_w1, width_of(font, code).value_or(font.default_width) / 2, font.default_vy};
}

std::optional<std::uint32_t> glyph_index_of(const Font& font, CharCode code) {
    if (font.kind == FontKind::Type3 || !face_of(font)) return std::nullopt;
    if (font.kind == FontKind::Type0) return composite_glyph(font, cid_of(font, code));
    if (code.code > 255) return std::nullopt;
    return simple_glyph(font, code.code);
}

namespace {

PaintedGlyph find_painted_glyph(const Font& font, CharCode code) {
    PaintedGlyph painted{glyph_index_of(font, code), 1};
    // A substitute face's glyph is scaled horizontally to the font's own width, so that
    // substituted text keeps its line lengths.
    const auto width = width_of(font, code);
    if (!painted.index || !font.substituted || !width || !(*width > 0)) return painted;
    const auto advance = font.face->advance(*painted.index);
    if (!advance || !(*advance > 0)) return painted;
    const double ratio = *width / *advance;
    if (ratio > 0.25 && ratio < 4 && !(std::fabs(ratio - 1) < 0.01)) painted.x_scale = ratio;
    return painted;
}

}  // namespace

PaintedGlyph painted_glyph(const Font& font, CharCode code) {
    if (font.kind == FontKind::Type0) {
        // The glyph and the width both follow from the CID.
        const std::uint32_t cid = cid_of(font, code);
        if (const auto found = font.painted_cids.find(cid); found != font.painted_cids.end()) return found->second;
        if (font.painted_cids.size() >= Font::kMaxPaintedCids) font.painted_cids.clear();
        return font.painted_cids.emplace(cid, find_painted_glyph(font, code)).first->second;
    }
    if (code.code > 255) return find_painted_glyph(font, code);
    auto& known = font.painted_glyphs[code.code];
    if (!known) known = find_painted_glyph(font, code);
    return *known;
}

Path glyph_outline(const Font& font, CharCode code) {
    const auto glyph = glyph_index_of(font, code);
    if (!glyph) return {};
    return font.face->outline(*glyph);
}

}  // namespace weft
