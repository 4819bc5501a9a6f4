#pragma once
// Character maps: the codespace that splits a string into codes, and the mapping of codes to CIDs
// (encoding CMaps) or to Unicode text (ToUnicode CMaps).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/object.hpp"
#include "interp_limits.hpp"

namespace weft {

struct CodespaceRange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    int length = 1;  // bytes
};

struct CMap {
    std::string name;
    int wmode = 0;  // 1 for vertical writing
    bool identity = false;  // two-byte codes that are their own CIDs
    std::vector<CodespaceRange> codespace;
    // CID mappings: single codes and ranges, keyed by (length << 32 | code).
    struct CidSingle {
        std::uint64_t code = 0;
        std::uint32_t cid = 0;
    };
    std::vector<CidSingle> cid_singles;  // once built: sorted by `code`, one per code, the last given
    struct CidRange {
        std::uint64_t low = 0, high = 0;
        std::uint32_t first_cid = 0;
    };
    std::vector<CidRange> cid_ranges;  // sorted by `low` once built
    // Unicode mappings, same keys: disjoint ranges sorted by `low`, each destination the UTF-16BE
    // text of `origin` (a range cut by a later mapping keeps the origin it was written with).
    struct UnicodeRange {
        std::uint64_t low = 0, high = 0, origin = 0;
        std::string destination;
    };
    std::vector<UnicodeRange> unicode;
    bool truncated = false;  // mappings past the entry limit were dropped
    std::shared_ptr<const CMap> parent;  // from usecmap
};

struct CharCode {
    std::uint32_t code = 0;
    int length = 1;
};

// Predefined CMaps by name; null when unknown.
using CMapProvider = std::function<std::shared_ptr<const CMap>(std::string_view name)>;

// Parses CMap syntax. `usecmap` names are looked up through `provider` (which may be empty);
// `depth` bounds chains of usecmap. Later Unicode mappings replace earlier ones; past
// `entry_limit` of them the rest are dropped and the map is marked truncated.
std::shared_ptr<CMap> parse_cmap(ByteSpan data, const CMapProvider& provider, std::size_t entry_limit = kMaxCMapEntries,
                                 int depth = 0);
std::shared_ptr<CMap> identity_cmap(int wmode);

// The next code of `text` at `pos` by the codespace ranges, moving `pos` past it.
CharCode next_char_code(const CMap& cmap, ByteSpan text, std::size_t& pos);
std::optional<std::uint32_t> lookup_cid(const CMap& cmap, CharCode code);
std::optional<std::string> lookup_unicode(const CMap& cmap, CharCode code);

// The built-in provider: CMap files of the poppler-data package, read at run time and kept for
// the life of the process.
CMapProvider builtin_cmap_provider();

inline constexpr int kMaxUseCMapDepth = 8;

}  // namespace weft
