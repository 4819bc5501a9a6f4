#include "fonts/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_CID_H
#include FT_FONT_FORMATS_H

#include <string>
#include <unordered_map>

namespace weft {

class FaceLibrary {
public:
    FaceLibrary() {
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    }
    ~FaceLibrary() {
        if (library_) FT_Done_FreeType(library_);
    }
    FaceLibrary(const FaceLibrary&) = delete;
    FaceLibrary& operator=(const FaceLibrary&) = delete;
    FT_Library get() const { return library_; }

private:
    FT_Library library_ = nullptr;
};

std::shared_ptr<FaceLibrary> make_face_library() { return std::make_shared<FaceLibrary>(); }

struct FontFace::Impl {
    int face_index = 0;
    mutable std::optional<FaceIdentity> identity;
    std::shared_ptr<FaceLibrary> library;
    FontBytes bytes;
    FT_StreamRec stream{};  // reads a font file for FreeType; unused for bytes in memory
    FT_Face face = nullptr;
    mutable std::optional<std::unordered_map<std::uint32_t, std::uint32_t>> cid_to_glyph;
    // The first glyph of each name, built on the first lookup: FreeType compares the names one by
    // one, and loading a simple font alone asks for up to 256 of them.
    mutable std::optional<std::unordered_map<std::string, std::uint32_t>> glyphs_by_name;
    // Outlines already read, by glyph: a page draws the same glyphs over and over. The face
    // belongs to one worker's cache, so this does too.
    mutable std::unordered_map<std::uint32_t, Path> outlines;
};

namespace {

struct OutlineSink {
    Path path;
    double scale = 1;
    Point at(const FT_Vector* v) const { return {v->x * scale, v->y * scale}; }
};

int move_to(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    if (!sink->path.empty()) sink->path.push_back({PathVerb::Close, {}});
    sink->path.push_back({PathVerb::MoveTo, {sink->at(to)}});
    return 0;
}
int line_to(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path.push_back({PathVerb::LineTo, {sink->at(to)}});
    return 0;
}
int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path.push_back({PathVerb::QuadTo, {sink->at(control), sink->at(to)}});
    return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    sink->path.push_back({PathVerb::CubicTo, {sink->at(c1), sink->at(c2), sink->at(to)}});
    return 0;
}

// FreeType's read of a font file: a count of zero asks only whether `offset` lies in the file.
unsigned long read_for_freetype(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
    const auto& file = *static_cast<const FontFile*>(stream->descriptor.pointer);
    if (count == 0) return offset > file.size() ? 1 : 0;
    return file.read(offset, std::span(buffer, count));
}

double units_scale(FT_Face face) { return face->units_per_EM > 0 ? 1000.0 / face->units_per_EM : 1.0; }

}  // namespace

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FontFace::~FontFace() {
    if (impl_ && impl_->face) FT_Done_Face(impl_->face);
}

std::shared_ptr<FontFace> FontFace::open(const std::shared_ptr<FaceLibrary>& library, FontBytes bytes, int face_index) {
    if (!library || !library->get() || !bytes) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->face_index = face_index;
    impl->library = library;
    impl->bytes = std::move(bytes);
    FT_Open_Args args{};
    if (const FontFile* file = impl->bytes.file.get()) {
        impl->stream.size = static_cast<unsigned long>(file->size());
        impl->stream.descriptor.pointer = const_cast<FontFile*>(file);
        impl->stream.read = read_for_freetype;
        args.flags = FT_OPEN_STREAM;
        args.stream = &impl->stream;
    } else {
        args.flags = FT_OPEN_MEMORY;
        args.memory_base = impl->bytes.data.data();
        args.memory_size = static_cast<FT_Long>(impl->bytes.data.size());
    }
    if (FT_Open_Face(library->get(), &args, face_index, &impl->face) != 0) return nullptr;
    return std::shared_ptr<FontFace>(new FontFace(std::move(impl)));
}

bool FontFace::is_truetype() const {
    const char* format = FT_Get_Font_Format(impl_->face);
    return format && std::string_view(format) == "TrueType";
}

bool FontFace::is_cid_keyed() const {
    FT_Bool cid = 0;
    return FT_Get_CID_Is_Internally_CID_Keyed(impl_->face, &cid) == 0 && cid;
}

std::uint32_t FontFace::glyph_count() const { return static_cast<std::uint32_t>(impl_->face->num_glyphs); }

std::optional<std::uint32_t> FontFace::glyph_by_name(std::string_view name) const {
    if (!FT_HAS_GLYPH_NAMES(impl_->face)) return std::nullopt;
    name = name.substr(0, name.find('\0'));  // FreeType reads the name as a C string
    FT_UInt glyph = 0;
    if (name.size() + 1 >= kGlyphNameBuffer) {
        // Longer than an indexed name can be.
        glyph = FT_Get_Name_Index(impl_->face, std::string(name).c_str());
    } else {
        if (!impl_->glyphs_by_name) {
            auto& names = impl_->glyphs_by_name.emplace();
            for (FT_UInt index = 0; index < static_cast<FT_UInt>(impl_->face->num_glyphs); ++index) {
                char buffer[kGlyphNameBuffer] = {};
                if (FT_Get_Glyph_Name(impl_->face, index, buffer, sizeof buffer) != 0) continue;
                const std::string_view found(buffer);
                if (found.size() + 1 < kGlyphNameBuffer) names.emplace(found, index);  // the first glyph of a name wins
            }
        }
        const auto found = impl_->glyphs_by_name->find(std::string(name));
        if (found != impl_->glyphs_by_name->end()) glyph = found->second;
    }
    if (glyph == 0) return std::nullopt;
    return glyph;
}

std::string FontFace::glyph_name(std::uint32_t glyph) const {
    char buffer[kGlyphNameBuffer] = {};
    if (!FT_HAS_GLYPH_NAMES(impl_->face) || FT_Get_Glyph_Name(impl_->face, glyph, buffer, sizeof buffer) != 0) return {};
    return buffer;
}

std::optional<std::uint32_t> FontFace::builtin_glyph(std::uint32_t code) const {
    for (const auto encoding : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT}) {
        if (FT_Select_Charmap(impl_->face, encoding) != 0) continue;
        if (const auto glyph = FT_Get_Char_Index(impl_->face, code)) return glyph;
    }
    return std::nullopt;
}

namespace {

// The glyph of `code` in the first of the cmaps `wanted` accepts that has one.
template <class Wanted>
std::optional<std::uint32_t> glyph_in_cmaps(FT_Face face, std::uint32_t code, Wanted wanted) {
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        if (!wanted(*map) || FT_Set_Charmap(face, map) != 0) continue;
        if (const auto glyph = FT_Get_Char_Index(face, code)) return glyph;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> FontFace::cmap_glyph(int platform, int encoding, std::uint32_t code) const {
    return glyph_in_cmaps(impl_->face, code, [&](const FT_CharMapRec& map) { return map.platform_id == platform && map.encoding_id == encoding; });
}

std::optional<std::uint32_t> FontFace::unicode_glyph(char32_t code) const {
    if (const auto glyph = cmap_glyph(3, 1, code)) return glyph;
    return glyph_in_cmaps(impl_->face, code, [](const FT_CharMapRec& map) { return map.platform_id == 0; });
}

std::optional<char32_t> FontFace::unicode_of_glyph(std::uint32_t glyph) const {
    for (int i = 0; i < impl_->face->num_charmaps; ++i) {
        FT_CharMap map = impl_->face->charmaps[i];
        if (map->encoding != FT_ENCODING_UNICODE || FT_Set_Charmap(impl_->face, map) != 0) continue;
        FT_UInt found = 0;
        for (FT_ULong code = FT_Get_First_Char(impl_->face, &found); found != 0; code = FT_Get_Next_Char(impl_->face, code, &found))
            if (found == glyph) return static_cast<char32_t>(code);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FontFace::glyph_of_cid(std::uint32_t cid) const {
    if (!is_cid_keyed()) return cid < glyph_count() ? std::optional<std::uint32_t>(cid) : std::nullopt;
    if (!impl_->cid_to_glyph) {
        impl_->cid_to_glyph.emplace();
        // FreeType loads the glyphs of a bare CID-keyed CFF program by CID, and those of one in an
        // OpenType wrapper by glyph index; the charset maps between the two.
        const bool by_cid = !FT_IS_SFNT(impl_->face);
        for (FT_UInt glyph = 0; glyph < static_cast<FT_UInt>(impl_->face->num_glyphs); ++glyph) {
            FT_UInt value = 0;
            if (FT_Get_CID_From_Glyph_Index(impl_->face, glyph, &value) == 0) impl_->cid_to_glyph->emplace(value, by_cid ? value : glyph);
        }
    }
    const auto found = impl_->cid_to_glyph->find(cid);
    if (found == impl_->cid_to_glyph->end()) return std::nullopt;
    return found->second;
}

std::optional<double> FontFace::advance(std::uint32_t glyph) const {
    // The advance alone: the drivers read it without decoding the whole glyph program.
    FT_Fixed units = 0;
    if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM, &units) != 0) return std::nullopt;
    return static_cast<double>(units) * units_scale(impl_->face);
}

FaceIdentity FontFace::identity() const {
    if (!impl_->identity) impl_->identity = face_identity(impl_->bytes, impl_->face_index);
    return *impl_->identity;
}

const Path& FontFace::outline(std::uint32_t glyph) const {
    if (const auto found = impl_->outlines.find(glyph); found != impl_->outlines.end()) return found->second;
    if (impl_->outlines.size() >= kMaxCachedOutlines) impl_->outlines.clear();
    return impl_->outlines.emplace(glyph, read_outline(glyph)).first->second;
}

Path FontFace::read_outline(std::uint32_t glyph) const {
    if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM) != 0) return {};
    if (impl_->face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return {};
    OutlineSink sink;
    sink.scale = units_scale(impl_->face);
    FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
    if (FT_Outline_Decompose(&impl_->face->glyph->outline, &funcs, &sink) != 0) return {};
    if (!sink.path.empty()) sink.path.push_back({PathVerb::Close, {}});
    return sink.path;
}

}  // namespace weft
