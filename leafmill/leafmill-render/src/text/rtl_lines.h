#pragma once

#include <cstdint>
#include <vector>

#include "kept_items.h"

namespace leafmill::text::detail {

// Whether any item of the line holds a right-to-left character.
bool line_has_rtl(const KeptItems& kept, const std::vector<std::size_t>& order);

// Puts blank items drawn over a right-to-left base letter, with the marks after them, back into
// drawing order.
void repair_rtl_marks(const KeptItems& kept, std::vector<std::size_t>& order);

struct BidiEntry {
  std::size_t position = 0;
  bool separator = false;
  BidiKind kind = BidiKind::neutral;
  std::uint8_t level = 0;
};

// Reorders a right-to-left line the way the bidirectional algorithm reorders characters, each
// item one unit and each word space a neutral separator, and rebuilds the space flags.
void reorder_rtl_line(const KeptItems& kept, std::vector<std::size_t>& order,
                      std::vector<std::uint8_t>& flags, std::vector<BidiEntry>& entries);

}  // namespace leafmill::text::detail
