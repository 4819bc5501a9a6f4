#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "leafmill/text/box.h"

namespace leafmill::text {

// One text span of a group, with its box in the group's upright frame (text runs along +x).
struct LayoutItem {
  std::string text;
  Box bbox;
};

// Three parallel arrays: input indices in reading order, each entry's output line number and
// whether a word space goes before it.
struct LayoutResult {
  std::vector<std::uint64_t> order;
  std::vector<std::uint32_t> line_index;
  std::vector<std::uint8_t> space_before;
};

// Puts one group's items into reading order. Pure: no state, no configuration, never fails.
LayoutResult layout_page_text(std::span<const LayoutItem> items);

}  // namespace leafmill::text
