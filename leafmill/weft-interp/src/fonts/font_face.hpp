#pragma once
// Font programs through FreeType: glyph lookup, built-in encodings, advance widths and outlines.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/object.hpp"
#include "fonts/face_identity.hpp"
#include "fonts/font_bytes.hpp"
#include "geometry/path.hpp"

namespace weft {

// One FreeType library per interpreter cache for the faces of embedded programs: FreeType objects
// are not shared between threads. The faces of font files are opened once per process, each with a
// library of its own, and used under a lock of their own.
class FaceLibrary;
std::shared_ptr<FaceLibrary> make_face_library();

class FontFace {
public:
    // Opens a font program from bytes kept alive by the face; null when FreeType refuses it. A font
    // file's face is the one opened for it before, if any, in any cache.
    static std::shared_ptr<FontFace> open(const std::shared_ptr<FaceLibrary>& library, FontBytes bytes, int face_index);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    bool is_truetype() const;  // glyphs found by cmap tables, not by name
    bool is_cid_keyed() const;
    std::uint32_t glyph_count() const;
    std::optional<std::uint32_t> glyph_by_name(std::string_view name) const;
    std::string glyph_name(std::uint32_t glyph) const;
    // The glyph of `code` under the font's own (built-in) encoding.
    std::optional<std::uint32_t> builtin_glyph(std::uint32_t code) const;
    // A cmap lookup: platform 3 encoding 1 (Unicode), 3/0 (symbol), or 1/0 (Mac Roman).
    std::optional<std::uint32_t> cmap_glyph(int platform, int encoding, std::uint32_t code) const;
    // A Unicode lookup: the 3/1 table, else any table of the Unicode platform (0), which some
    // programs carry alone.
    std::optional<std::uint32_t> unicode_glyph(char32_t code) const;
    // The first code point that a Unicode cmap of the program maps to `glyph`.
    std::optional<char32_t> unicode_of_glyph(std::uint32_t glyph) const;
    // The glyph of a CID in a CID-keyed font program, as FreeType indexes it.
    std::optional<std::uint32_t> glyph_of_cid(std::uint32_t cid) const;
    // In units of 1/1000 em.
    std::optional<double> advance(std::uint32_t glyph) const;
    // 1000 units per em; the reference holds until the next call.
    const Path& outline(std::uint32_t glyph) const;
    // The same for every face of the same program at the same index; worked out at the first call.
    FaceIdentity identity() const;

private:
    static constexpr std::size_t kMaxCachedOutlines = 4096;
    static constexpr std::size_t kGlyphNameBuffer = 128;  // a name filling it may have been cut
    static constexpr std::uint32_t kNamesLookedUpOneByOne = 8;  // before the names are indexed
    Path read_outline(std::uint32_t glyph) const;
    class Use;
    struct Impl;
    explicit FontFace(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace weft
