#pragma once
// Fonts as the interpreter uses them: how a string splits into codes, and per code its Unicode
// text, width, vertical metrics and glyph outline.
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/cid_to_unicode.hpp"
#include "fonts/cmap.hpp"
#include "fonts/font_bytes.hpp"
#include "fonts/font_face.hpp"
#include "geometry/matrix.hpp"
#include "objects/object_source.hpp"

namespace weft {

enum class FontKind { Type1, TrueType, Type3, Type0 };

// What the interpreter asks a font provider for when a font is not embedded (or its program
// cannot be read).
struct FontRequest {
    std::string name;        // BaseFont without a subset prefix
    bool fixed_pitch = false;
    bool serif = false;
    bool bold = false;
    bool italic = false;
    std::string collection;  // "Adobe-Japan1" and the like for composite fonts, else empty
    bool standard14 = false;      // a simple font named as one of the 14 standard fonts
    std::uint32_t weight = 400;   // /FontWeight of the descriptor
    bool name_bold = false;       // the name contains "Bold"
};

struct FontProgram {
    FontBytes bytes;
    int face_index = 0;
};

using FontProvider = std::function<std::optional<FontProgram>(const FontRequest&)>;

// The built-in provider: the standard 14 fonts and substitutes for other Latin fonts from the
// URW base-35 faces, and the Noto CJK faces for the Adobe character collections.
FontProvider builtin_font_provider();

// The built-in Noto CJK file for a character collection ("Adobe-Japan1", "Adobe-GB1", "Adobe-CNS1"
// or "Adobe-Korea1"), serif or sans, bold or regular, with the collection's face; nothing for
// another collection or when the file cannot be opened.
std::optional<FontProgram> builtin_cjk_program(std::string_view collection, bool serif, bool bold);

struct CidWidthRange {
    std::uint32_t first = 0, last = 0;
    double width = 0;
};

struct CidVerticalRange {
    std::uint32_t first = 0, last = 0;
    double w1 = 0, vx = 0, vy = 0;
};

// The glyph a code paints, and the horizontal scale that brings a substitute face's glyph to the
// width the font gives the code (1: drawn as the face has it).
struct PaintedGlyph {
    std::optional<std::uint32_t> index;
    double x_scale = 1;
};

// A font's face as opening its program, or else asking the font provider, gives it.
struct OpenedFace {
    std::shared_ptr<FontFace> face;  // null when no program could be read
    bool substituted = false;        // the font's own program could not be read
};

struct Font {
    FontKind kind = FontKind::Type1;
    std::string base_name;
    bool symbolic = false;
    std::shared_ptr<const CMap> to_unicode;
    bool to_unicode_identity = false;  // /ToUnicode /Identity-H: two-byte codes are UCS-2
    // The face, read through `face_of`: it is opened on first use, as the codes, widths and
    // Unicode of a composite font never need it, and a program can take long to decode or find.
    mutable std::shared_ptr<FontFace> face;
    // The face, if any, is not the font's own program; known before the face is opened when the
    // font has no program of its own.
    mutable bool substituted = false;
    mutable std::function<OpenedFace()> open_face;  // empty once the face is opened

    // Simple fonts: glyph names per code after the encoding and its Differences, and widths in
    // glyph space (absent where the font gives none).
    // Where the program decides them, they are filled when the face is opened (`complete_encoding`).
    mutable std::array<std::string, 256> glyph_names;
    // The names the base encoding gives (the standard encoding's without one), for codes whose
    // own names map to no Unicode.
    mutable std::array<std::string_view, 256> base_glyph_names;
    // A simple font whose face was left unopened at load: the encoding's part that reads the
    // program, run once the face is open; empty once run. Until then the codes it may name have
    // no name.
    mutable std::function<void(const Font&)> complete_encoding;
    mutable std::array<std::optional<double>, 256> widths;
    // Codes whose width is the program's advance, read on the code's first use: a font without
    // widths (the standard 14 mostly) would otherwise look up all 256 glyphs when loaded.
    mutable std::bitset<256> widths_from_program;
    Matrix font_matrix{0.001, 0, 0, 0.001, 0, 0};  // glyph space to text space
    ObjectRef type3_char_procs;
    ObjectRef type3_resources;  // null when the font has none: its glyphs use the page's

    // Composite fonts.
    std::shared_ptr<const CMap> encoding;
    bool vertical = false;
    std::string collection;
    std::shared_ptr<const CidUnicodeTable> collection_unicode;
    bool cid_font_type2 = false;
    double default_width = 1000;
    std::vector<CidWidthRange> cid_widths;  // sorted by `first`
    double default_vy = 880, default_w1 = -1000;
    std::vector<CidVerticalRange> cid_vertical;  // sorted by `first`
    std::vector<std::uint16_t> cid_to_gid;       // empty: identity

    // What each code of a simple font paints, found on the code's first use: the lookup goes
    // through glyph names and character maps. A font belongs to one worker's cache, as its face does.
    mutable std::array<std::optional<PaintedGlyph>, 256> painted_glyphs;
    // The same for the CIDs of a composite font, whose lookup goes through the face's tables or a
    // substitute's character map for every glyph; started afresh past kMaxPaintedCids.
    mutable std::unordered_map<std::uint32_t, PaintedGlyph> painted_cids;
    static constexpr std::size_t kMaxPaintedCids = 1 << 16;
    // The Unicode text of each code of a simple font, likewise found on its first use: text pages
    // ask it for every glyph, and it goes through ToUnicode and the glyph list.
    mutable std::array<std::optional<std::optional<std::string>>, 256> unicode_texts;
};

// Everything font loading needs besides the font dictionary.
struct FontEnvironment {
    const ObjectSource* source = nullptr;
    FontProvider font_provider;
    CMapProvider cmap_provider;
    std::shared_ptr<FaceLibrary> faces;
    std::uint64_t decode_limit = 0;
    std::size_t cmap_entry_limit = kMaxCMapEntries;
    // False for a device that does not paint: a simple font's program is then opened when its
    // text, widths or glyphs first need it.
    bool paints = true;
};

// Loads a font dictionary; a dictionary that is not a font gives a Type1 font with no program.
// A composite font's face is left to be opened on first use, as is a simple font's when the
// environment does not paint.
std::shared_ptr<Font> load_font(const FontEnvironment& env, const ObjectRef& font_dict);

// The font's face, opened now if it was not yet; null when no program could be read.
const std::shared_ptr<FontFace>& face_of(const Font& font);
// Whether the font's face has yet to be opened.
bool face_pending(const Font& font);

// Inline: every glyph of a string is split off through it.
inline CharCode next_font_code(const Font& font, ByteSpan text, std::size_t& pos) {
    if (font.kind == FontKind::Type0 && font.encoding) return next_char_code(*font.encoding, text, pos);
    return {text[pos++], 1};
}
// The CID of a code: for composite fonts through the encoding CMap (0 when unmapped); for
// simple fonts the code itself.
std::uint32_t cid_of(const Font& font, CharCode code);
// Unicode text (UTF-8) by ToUnicode, then glyph names (simple fonts) or the character
// collection and then the font program's glyph names (composite fonts); nothing when unknown.
// The text lives as long as the font (simple fonts keep it), or else in `scratch` until its next use.
// Inline, as the two below: every glyph asks, and a simple font mostly knows the code already.
std::optional<std::string_view> unicode_not_kept(const Font& font, CharCode code, std::string& scratch);
inline std::optional<std::string_view> unicode_of(const Font& font, CharCode code, std::string& scratch) {
    if (font.kind != FontKind::Type0 && code.length == 1 && code.code <= 255)
        if (const auto& known = font.unicode_texts[code.code]) return *known ? std::optional<std::string_view>(**known) : std::nullopt;
    return unicode_not_kept(font, code, scratch);
}
// The horizontal advance in glyph space, or nothing when the font gives none.
std::optional<double> composite_width_of(const Font& font, CharCode code);
// Reads the program's advance into `widths` for a code marked in `widths_from_program`.
void read_program_width(const Font& font, std::uint32_t code);
inline std::optional<double> width_of(const Font& font, CharCode code) {
    if (font.kind != FontKind::Type0) {
        if (code.code > 255) return std::nullopt;
        if (font.widths_from_program[code.code]) read_program_width(font, code.code);
        return font.widths[code.code];
    }
    return composite_width_of(font, code);
}
// Vertical writing: the vertical advance w1 and the position vector (vx, vy), in glyph space.
struct VerticalMetrics {
    double w1 = -1000, vx = 500, vy = 880;
};
VerticalMetrics vertical_metrics_of(const Font& font, CharCode code);
// The glyph of the code in the font's face.
std::optional<std::uint32_t> glyph_index_of(const Font& font, CharCode code);
// The glyph the code paints, with the scale that fits a substitute to the font's width.
PaintedGlyph painted_glyph(const Font& font, CharCode code);
// The glyph outline in glyph space (1000 units per text-space unit); empty when unknown.
Path glyph_outline(const Font& font, CharCode code);

// Cuts a subset prefix ("ABCDEF+") from a font name.
std::string strip_subset_prefix(std::string_view name);

}  // namespace weft
