#include <map>
#include <mutex>

#include <limits>

#include "fonts/font.hpp"

namespace weft {
namespace {

constexpr const char* kUrwFolder = "/usr/share/fonts/type1/urw-base35/";
constexpr const char* kNotoFolder = "/usr/share/fonts/opentype/noto/";

// The four styles of a family: regular, bold, italic, bold italic.
struct Family {
    const char* files[4];
};
constexpr Family kSans{{"NimbusSans-Regular.t1", "NimbusSans-Bold.t1", "NimbusSans-Italic.t1", "NimbusSans-BoldItalic.t1"}};
constexpr Family kSerif{{"NimbusRoman-Regular.t1", "NimbusRoman-Bold.t1", "NimbusRoman-Italic.t1", "NimbusRoman-BoldItalic.t1"}};
constexpr Family kMono{{"NimbusMonoPS-Regular.t1", "NimbusMonoPS-Bold.t1", "NimbusMonoPS-Italic.t1", "NimbusMonoPS-BoldItalic.t1"}};

bool has(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

// Each file is mapped once per process, on first use.
std::optional<FontProgram> read_program(const std::string& path, int face_index) {
    // Never destroyed: render workers are detached and may still read fonts while the process exits.
    static auto& lock = *new std::mutex;
    static auto& files = *new std::map<std::string, FontBytes>;
    std::lock_guard guard(lock);
    auto& bytes = files[path];
    if (!bytes) {
        auto mapped = map_font_file(path, std::numeric_limits<std::uint64_t>::max());
        if (!mapped) return std::nullopt;
        bytes = std::move(*mapped);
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

FontProvider builtin_font_provider() {
    return [](const FontRequest& request) -> std::optional<FontProgram> {
        const std::string_view name = request.name;
        if (const auto index = noto_index(request.collection)) {
            const bool serif = request.serif || has(name, "Ming") || has(name, "Song") || has(name, "Mincho") || has(name, "Batang");
            return read_program(std::string(kNotoFolder) + (serif ? "NotoSerifCJK-" : "NotoSansCJK-") +
                                    (request.bold ? "Bold.ttc" : "Regular.ttc"),
                                *index);
        }
        if (has(name, "Symbol")) return read_program(std::string(kUrwFolder) + "StandardSymbolsPS.t1", 0);
        if (has(name, "Dingbats")) return read_program(std::string(kUrwFolder) + "D050000L.t1", 0);
        const Family* family = &kSans;
        if (has(name, "Courier") || has(name, "Mono") || request.fixed_pitch) family = &kMono;
        else if (has(name, "Times") || has(name, "Roman") || has(name, "Serif") || (request.serif && !has(name, "Arial") && !has(name, "Helvetica")))
            family = &kSerif;
        const int style = (request.bold ? 1 : 0) + (request.italic ? 2 : 0);
        return read_program(std::string(kUrwFolder) + family->files[style], 0);
    };
}

}  // namespace weft
