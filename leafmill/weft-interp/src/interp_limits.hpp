#pragma once
// The interpreter's limits that more than one of its folders needs, and the resource limits of one
// page run. A hostile page meets one of them and stops with a warning instead of exhausting memory or
// time; real pages stay far below every one.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace weft {

// Decoded bytes of content (page streams, forms, glyph procedures) one page run may read.
inline constexpr std::uint64_t kMaxPageContentBytes = 64ull << 20;
// Content operators one page run may execute, forms and glyph procedures included.
inline constexpr std::uint64_t kMaxPageOperators = 5'000'000;
// Graphics states open at once through `q`; deeper `q` are ignored together with their `Q`.
inline constexpr std::size_t kMaxSaveDepth = 512;
// How long one page job may take: the render pool's limit per job, and that of drawing a page or
// reading its text outside the pool. A page past it is skipped.
inline constexpr std::chrono::milliseconds kPageTimeLimit{20000};
// Mappings one character map may hold (a range counts once).
inline constexpr std::size_t kMaxCMapEntries = std::size_t{1} << 20;
// A tiling pattern's cell larger than this many device pixels a side is not repeated: only its
// box is drawn, once (its steps then reach past any page).
inline constexpr double kMaxPatternCellSide = 4096;

struct ContentLimits {
    std::uint64_t content_bytes = kMaxPageContentBytes;
    std::uint64_t operators = kMaxPageOperators;
    std::size_t save_depth = kMaxSaveDepth;
    std::size_t cmap_entries = kMaxCMapEntries;
};

}  // namespace weft
