#pragma once
// Runs of spans that repeat a replacement text's glyphs at the same place get the same replacement.
#include "text_device.h"

namespace leafmill::text {

inline constexpr std::uint64_t kMaxDuplicateSearchSteps = 4194304;
inline constexpr std::uint64_t kMaxDuplicateTextBytes = 4194304;
inline constexpr std::uint64_t kMaxSearchCells = 4096;

// Rebuilds `spans`: matched duplicate runs merged into one span with the replacement text, or
// removed when that text has no visible content.
void resolve_replacement_duplicates(std::vector<TextSpan>& spans,
                                    const std::vector<ReplacementRecord>& replacements);

}  // namespace leafmill::text
