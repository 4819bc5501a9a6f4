#include "fonts/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_CID_H
#include FT_FONT_FORMATS_H

#include <algorithm>
#include <bit>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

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

// Glyph names are looked up by view, without a string made for each lookup.
// Every glyph name of a face in one buffer, found through a table of open slots: a map of strings
// made an allocation for each of the face's glyphs, most of which no font asks for.
class GlyphNameIndex {
public:
    explicit GlyphNameIndex(std::size_t glyphs) : slots_(std::bit_ceil(std::max<std::size_t>(2 * glyphs, 16)), kEmpty) {}
    // Of the glyphs of one name the first added stays.
    void add(std::string_view name, std::uint32_t glyph) {
        std::size_t slot = home_of(name);
        for (; slots_[slot] != kEmpty; slot = next(slot))
            if (name_of(entries_[slots_[slot]]) == name) return;
        slots_[slot] = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()), glyph});
        names_.append(name);
    }
    std::uint32_t find(std::string_view name) const {
        for (std::size_t slot = home_of(name); slots_[slot] != kEmpty; slot = next(slot))
            if (const Entry& e = entries_[slots_[slot]]; name_of(e) == name) return e.glyph;
        return 0;
    }

private:
    struct Entry {
        std::uint32_t offset, length, glyph;
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    std::size_t home_of(std::string_view name) const { return std::hash<std::string_view>{}(name) & (slots_.size() - 1); }
    std::size_t next(std::size_t slot) const { return (slot + 1) & (slots_.size() - 1); }
    std::string_view name_of(const Entry& e) const { return std::string_view(names_).substr(e.offset, e.length); }
    std::string names_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // at most half full
};

// A face as FreeType opened it, with what is worked out from it once. A font file's faces are
// opened once per process and shared by every cache that asks for them (text pages, drawing
// workers), each use under the face's lock; an embedded program's face belongs to one cache.
struct FaceCore {
    std::shared_ptr<FaceLibrary> library;
    FontBytes bytes;
    FT_StreamRec stream{};  // reads a font file on demand for FreeType; unused for bytes in memory
    FT_Face face = nullptr;
    // Asked for every glyph: FreeType answers each through a search of its services by name.
    bool truetype = false, cid_keyed = false;
    std::optional<std::mutex> lock;  // for a shared face only
    std::optional<std::unordered_map<std::uint32_t, std::uint32_t>> cid_to_glyph;
    // The first glyph of each name, built on the first lookup: FreeType compares the names one by
    // one, and loading a simple font alone asks for up to 256 of them.
    std::optional<GlyphNameIndex> glyphs_by_name;
    std::uint32_t names_looked_up = 0;  // before the index was made
    // Advances of the glyphs the face holds, as read: each load of a simple font asks for up to
    // 256, and a face substituted for a font the document lacks is loaded again on every page.
    std::unordered_map<std::uint32_t, std::optional<double>> advances;

    FaceCore() = default;
    FaceCore(const FaceCore&) = delete;
    FaceCore& operator=(const FaceCore&) = delete;
    ~FaceCore() {
        if (face) FT_Done_Face(face);
    }
};

struct FontFace::Impl {
    int face_index = 0;
    mutable std::optional<FaceIdentity> identity;
    std::shared_ptr<FaceCore> core;
    // Outlines already read, by glyph: a page draws the same glyphs over and over. The face
    // belongs to one worker's cache, so this does too.
    mutable std::unordered_map<std::uint32_t, Path> outlines;
};

// The face for the time of one query: a shared one is used by one thread at a time.
class FontFace::Use {
public:
    explicit Use(FaceCore& core) : core_(core) {
        if (core.lock) held_ = std::unique_lock(*core.lock);
    }
    FT_Face face() const { return core_.face; }
    FaceCore& core() const { return core_; }

private:
    FaceCore& core_;
    std::unique_lock<std::mutex> held_;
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

// Opens face `face_index` of `bytes`; null when FreeType refuses it.
std::shared_ptr<FaceCore> open_core(std::shared_ptr<FaceLibrary> library, FontBytes bytes, int face_index) {
    if (!library || !library->get() || !bytes) return nullptr;
    auto core = std::make_shared<FaceCore>();
    core->library = std::move(library);
    core->bytes = std::move(bytes);
    FT_Open_Args args{};
    if (!core->bytes.data.empty()) {
        args.flags = FT_OPEN_MEMORY;
        args.memory_base = core->bytes.data.data();
        args.memory_size = static_cast<FT_Long>(core->bytes.data.size());
    } else {
        const FontFile& file = *core->bytes.file;
        core->stream.size = static_cast<unsigned long>(file.size());
        core->stream.descriptor.pointer = const_cast<FontFile*>(&file);
        core->stream.read = read_for_freetype;
        args.flags = FT_OPEN_STREAM;
        args.stream = &core->stream;
    }
    if (FT_Open_Face(core->library->get(), &args, face_index, &core->face) != 0) {
        core->face = nullptr;
        return nullptr;
    }
    const char* format = FT_Get_Font_Format(core->face);
    core->truetype = format && std::string_view(format) == "TrueType";
    FT_Bool cid = 0;
    core->cid_keyed = FT_Get_CID_Is_Internally_CID_Keyed(core->face, &cid) == 0 && cid;
    return core;
}

// The one face of a font file at an index in the process, opened on first use with a library of
// its own (FreeType wants faces of one library opened and closed by one thread at a time); null
// when FreeType refuses it, which is remembered too.
std::shared_ptr<FaceCore> shared_core(const FontBytes& bytes, int face_index) {
    // Never destroyed: render workers are detached and may still read fonts while the process exits.
    static auto& lock = *new std::mutex;
    static auto& cores = *new std::map<std::pair<const FontFile*, int>, std::pair<FontBytes, std::shared_ptr<FaceCore>>>;
    std::lock_guard guard(lock);
    // The entry keeps the file, so its address names no other file while the entry lasts.
    const auto [place, added] = cores.try_emplace({bytes.file.get(), face_index});
    if (added) {
        place->second.first = bytes;
        place->second.second = open_core(make_face_library(), bytes, face_index);
        if (place->second.second) place->second.second->lock.emplace();
    }
    return place->second.second;
}

}  // namespace

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FontFace::~FontFace() = default;

std::shared_ptr<FontFace> FontFace::open(const std::shared_ptr<FaceLibrary>& library, FontBytes bytes, int face_index) {
    auto core = bytes.file ? shared_core(bytes, face_index) : open_core(library, std::move(bytes), face_index);
    if (!core) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->face_index = face_index;
    impl->core = std::move(core);
    return std::shared_ptr<FontFace>(new FontFace(std::move(impl)));
}

bool FontFace::is_truetype() const { return impl_->core->truetype; }

bool FontFace::is_cid_keyed() const { return impl_->core->cid_keyed; }

std::uint32_t FontFace::glyph_count() const { return static_cast<std::uint32_t>(impl_->core->face->num_glyphs); }

std::optional<std::uint32_t> FontFace::glyph_by_name(std::string_view name) const {
    const Use use(*impl_->core);
    const FT_Face face = use.face();
    if (!FT_HAS_GLYPH_NAMES(face)) return std::nullopt;
    name = name.substr(0, name.find('\0'));  // FreeType reads the name as a C string
    FT_UInt glyph = 0;
    auto& core = use.core();
    if (name.size() + 1 >= kGlyphNameBuffer || (!core.glyphs_by_name && ++core.names_looked_up <= kNamesLookedUpOneByOne)) {
        // Longer than an indexed name can be, or one of a face's first few: FreeType compares the
        // names one by one, cheaper than indexing them all for a few.
        glyph = FT_Get_Name_Index(face, std::string(name).c_str());
    } else {
        auto& names = core.glyphs_by_name;
        if (!names) {
            names.emplace(static_cast<std::size_t>(face->num_glyphs));
            for (FT_UInt index = 0; index < static_cast<FT_UInt>(face->num_glyphs); ++index) {
                char buffer[kGlyphNameBuffer] = {};
                if (FT_Get_Glyph_Name(face, index, buffer, sizeof buffer) != 0) continue;
                const std::string_view found(buffer);
                if (found.size() + 1 < kGlyphNameBuffer) names->add(found, index);  // the first glyph of a name wins
            }
        }
        glyph = names->find(name);
    }
    if (glyph == 0) return std::nullopt;
    return glyph;
}

std::string FontFace::glyph_name(std::uint32_t glyph) const {
    const Use use(*impl_->core);
    char buffer[kGlyphNameBuffer] = {};
    if (!FT_HAS_GLYPH_NAMES(use.face()) || FT_Get_Glyph_Name(use.face(), glyph, buffer, sizeof buffer) != 0) return {};
    return buffer;
}

std::optional<std::uint32_t> FontFace::builtin_glyph(std::uint32_t code) const {
    const Use use(*impl_->core);
    for (const auto encoding : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT}) {
        if (FT_Select_Charmap(use.face(), encoding) != 0) continue;
        if (const auto glyph = FT_Get_Char_Index(use.face(), code)) return glyph;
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

bool is_cmap(const FT_CharMapRec& map, int platform, int encoding) { return map.platform_id == platform && map.encoding_id == encoding; }

}  // namespace

std::optional<std::uint32_t> FontFace::cmap_glyph(int platform, int encoding, std::uint32_t code) const {
    const Use use(*impl_->core);
    return glyph_in_cmaps(use.face(), code, [&](const FT_CharMapRec& map) { return is_cmap(map, platform, encoding); });
}

std::optional<std::uint32_t> FontFace::unicode_glyph(char32_t code) const {
    const Use use(*impl_->core);
    if (const auto glyph = glyph_in_cmaps(use.face(), code, [](const FT_CharMapRec& map) { return is_cmap(map, 3, 1); })) return glyph;
    return glyph_in_cmaps(use.face(), code, [](const FT_CharMapRec& map) { return map.platform_id == 0; });
}

std::optional<char32_t> FontFace::unicode_of_glyph(std::uint32_t glyph) const {
    const Use use(*impl_->core);
    const FT_Face face = use.face();
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        if (map->encoding != FT_ENCODING_UNICODE || FT_Set_Charmap(face, map) != 0) continue;
        FT_UInt found = 0;
        for (FT_ULong code = FT_Get_First_Char(face, &found); found != 0; code = FT_Get_Next_Char(face, code, &found))
            if (found == glyph) return static_cast<char32_t>(code);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FontFace::glyph_of_cid(std::uint32_t cid) const {
    if (!is_cid_keyed()) return cid < glyph_count() ? std::optional<std::uint32_t>(cid) : std::nullopt;
    const Use use(*impl_->core);
    auto& cid_to_glyph = use.core().cid_to_glyph;
    if (!cid_to_glyph) {
        cid_to_glyph.emplace();
        // FreeType loads the glyphs of a bare CID-keyed CFF program by CID, and those of one in an
        // OpenType wrapper by glyph index; the charset maps between the two.
        const FT_Face face = use.face();
        const bool by_cid = !FT_IS_SFNT(face);
        for (FT_UInt glyph = 0; glyph < static_cast<FT_UInt>(face->num_glyphs); ++glyph) {
            FT_UInt value = 0;
            if (FT_Get_CID_From_Glyph_Index(face, glyph, &value) == 0) cid_to_glyph->emplace(value, by_cid ? value : glyph);
        }
    }
    const auto found = cid_to_glyph->find(cid);
    if (found == cid_to_glyph->end()) return std::nullopt;
    return found->second;
}

std::optional<double> FontFace::advance(std::uint32_t glyph) const {
    const Use use(*impl_->core);
    const FT_Face face = use.face();
    auto& advances = use.core().advances;
    if (const auto known = advances.find(glyph); known != advances.end()) return known->second;
    // The advance alone: the drivers read it without decoding the whole glyph program.
    FT_Fixed units = 0;
    std::optional<double> advance;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM, &units) == 0)
        advance = static_cast<double>(units) * units_scale(face);
    if (glyph < static_cast<std::uint32_t>(face->num_glyphs)) advances.emplace(glyph, advance);
    return advance;
}

FaceIdentity FontFace::identity() const {
    if (!impl_->identity) impl_->identity = face_identity(impl_->core->bytes, impl_->face_index);
    return *impl_->identity;
}

const Path& FontFace::outline(std::uint32_t glyph) const {
    if (const auto found = impl_->outlines.find(glyph); found != impl_->outlines.end()) return found->second;
    if (impl_->outlines.size() >= kMaxCachedOutlines) impl_->outlines.clear();
    return impl_->outlines.emplace(glyph, read_outline(glyph)).first->second;
}

Path FontFace::read_outline(std::uint32_t glyph) const {
    const Use use(*impl_->core);
    const FT_Face face = use.face();
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM) != 0) return {};
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return {};
    OutlineSink sink;
    sink.scale = units_scale(face);
    FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink) != 0) return {};
    if (!sink.path.empty()) sink.path.push_back({PathVerb::Close, {}});
    return sink.path;
}

}  // namespace weft
