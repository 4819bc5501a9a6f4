#include <limits>
#include <map>
#include <mutex>

#include "fonts/font.hpp"

namespace weft {
namespace {

constexpr const char* kUrwFolder = "/usr/share/fonts/type1/urw-base35/";
// The Latin families in their OpenType (CFF) form: the same glyph names, advances, outlines and
// built-in encodings as the Type 1 files, and FreeType opens them without decrypting and parsing
// the whole program, which was the largest cost of a one-page run. Symbol and Dingbats stay
// Type 1: their OpenType outlines differ.
constexpr const char* kUrwOpenTypeFolder = "/usr/share/fonts/opentype/urw-base35/";
constexpr const char* kNotoFolder = "/usr/share/fonts/opentype/noto/";

// The four styles of a family: regular, bold, italic, bold italic.
struct Family {
    const char* files[4];
};
constexpr Family kSans{{"NimbusSans-Regular.otf", "NimbusSans-Bold.otf", "NimbusSans-Italic.otf", "NimbusSans-BoldItalic.otf"}};
constexpr Family kSerif{{"NimbusRoman-Regular.otf", "NimbusRoman-Bold.otf", "NimbusRoman-Italic.otf", "NimbusRoman-BoldItalic.otf"}};
constexpr Family kMono{{"NimbusMonoPS-Regular.otf", "NimbusMonoPS-Bold.otf", "NimbusMonoPS-Italic.otf", "NimbusMonoPS-BoldItalic.otf"}};

bool has(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

// Each file is opened once per process, on first use.
std::optional<FontProgram> read_program(const std::string& path, int face_index) {
    // Never destroyed: render workers are detached and may still read fonts while the process exits.
    static auto& lock = *new std::mutex;
    static auto& files = *new std::map<std::string, FontBytes>;
    std::lock_guard guard(lock);
    auto& bytes = files[path];
    if (!bytes) {
        auto opened = open_font_file(path, std::numeric_limits<std::uint64_t>::max());
        if (!opened) return std::nullopt;
        bytes = std::move(*opened);
    }
    return FontProgram{bytes, face_index};
}

// Face index of each collection in the Noto CJK collection files.
std::optional<int> noto_index(std::string_view collection) {
    if (collection == "Adobe-Japan1") return 0;
    if (collection == "Adobe-Korea1") return 1;
    if (collection == "Adobe-GB1") return 2;
    if (collection == "Adobe-CNS1") return 3;
    return std::nullopt;
}

}  // namespace

std::optional<FontProgram> builtin_cjk_program(std::string_view collection, bool serif, bool bold) {
    const auto index = noto_index(collection);
    if (!index) return std::nullopt;
    return read_program(std::string(kNotoFolder) + (serif ? "NotoSerifCJK-" : "NotoSansCJK-") + (bold ? "Bold.ttc" : "Regular.ttc"), *index);
}

FontProvider builtin_font_provider() {
    return [](const FontRequest& request) -> std::optional<FontProgram> {
        const std::string_view name = request.name;
        if (noto_index(request.collection)) {
            const bool serif = request.serif || has(name, "Ming") || has(name, "Song") || has(name, "Mincho") || has(name, "Batang");
            return builtin_cjk_program(request.collection, serif, request.bold);
        }
        if (has(name, "Symbol")) return read_program(std::string(kUrwFolder) + "StandardSymbolsPS.t1", 0);
        if (has(name, "Dingbats")) return read_program(std::string(kUrwFolder) + "D050000L.t1", 0);
        const Family* family = &kSans;
        if (has(name, "Courier") || has(name, "Mono") || request.fixed_pitch) family = &kMono;
        else if (has(name, "Times") || has(name, "Roman") || has(name, "Serif") || (request.serif && !has(name, "Arial") && !has(name, "Helvetica")))
            family = &kSerif;
        const int style = (request.bold ? 1 : 0) + (request.italic ? 2 : 0);
        return read_program(std::string(kUrwOpenTypeFolder) + family->files[style], 0);
    };
}

}  // namespace weft
