#pragma once
// The settings an interpreter run receives, and the per-document cache it fills.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fonts/font.hpp"
#include "interp_limits.hpp"
#include "pdf_limits.hpp"

namespace weft {

class ColorCache;
class ImageCache;
class GlyphMasks;
class GlyphCoverageStore;

// Warning kinds the interpreter reports.
enum class WarningKind : std::uint8_t {
    ContentIncomplete = 2,  // page content not read completely (cut short or undecodable)
    FontSubstituted = 3,    // a font program was missing or unreadable; a substitute or none was used
    ResourceMissing = 4,    // an operator named a font or XObject that the resources lack
    LimitReached = 5,       // nesting of forms or graphics states, or a character map, went past its limit
};

// A list the caller hands through the settings unchanged; the interpreter reads none of them.
using SharedList = std::shared_ptr<const std::vector<std::string>>;

inline bool list_empty(const SharedList& list) { return !list || list->empty(); }

using WarningSink = std::function<void(std::uint8_t kind, std::string_view details)>;

struct InterpreterSettings {
    FontProvider font_provider = builtin_font_provider();
    CMapProvider cmap_provider = builtin_cmap_provider();
    std::shared_ptr<WarningSink> warning_sink = std::make_shared<WarningSink>([](std::uint8_t, std::string_view) {});
    std::shared_ptr<const std::atomic<bool>> cancel_flag;  // stops before the next operator when set
    std::uint64_t decode_limit = kMaxDecodeBytes;
    ContentLimits limits;  // per page run
    // 1: run annotation appearances after the page; 2: choose annotations by the print rules
    // (Print set) instead of the screen rules; 3: draw what the file leaves out (a Highlight
    // without an appearance becomes a fill of its quadrilaterals); 4: quick render (unused by
    // this layer).
    bool context_flags[4] = {true, false, true, false};
    // The caller's three lists, carried with the settings for the callers that set them; the
    // interpreter itself reads none of them.
    SharedList first_list, second_list, third_list;
};

// A font loaded once for a document, and whether loading it opened its face: what decides, on each
// page that uses the font, whether a missing program is reported there.
struct DocumentFont {
    std::shared_ptr<Font> font;
    bool face_opened_by_load = false;
};

// Fonts (by object number and generation) that the pages of one document, run one after another
// on one thread with the same settings, load once between them, and the FreeType library they
// use. Each page still reports what loading its fonts reports.
struct DocumentFonts {
    std::shared_ptr<FaceLibrary> faces = make_face_library();
    std::unordered_map<std::uint64_t, DocumentFont> fonts;
};

// What the interpreter keeps between pages of one document on one thread: loaded fonts and the
// FreeType library they use, and what it learnt of images. Never shared between threads.
struct InterpreterCache {
    std::shared_ptr<FaceLibrary> faces = make_face_library();
    std::unordered_map<std::uint64_t, std::shared_ptr<Font>> fonts;  // by object number and generation
    // Where fonts this cache lacks are taken from and kept; null: the cache loads its own.
    DocumentFonts* document_fonts = nullptr;
    std::shared_ptr<Font> missing_font;  // stands in for a font the resources lack
    std::shared_ptr<ColorCache> colors;  // made when a painting run first needs it
    std::shared_ptr<ImageCache> images;  // likewise
    std::shared_ptr<GlyphMasks> glyph_masks;  // made when a page is first drawn
    std::shared_ptr<GlyphCoverageStore> glyph_store;  // shared with other workers' caches, or null
    // Image XObjects (number and generation) whose decoding stopped at its bound on work: drawn
    // again, on any page, they fail at once.
    std::unordered_set<std::uint64_t> images_past_work_bound;
};

}  // namespace weft
