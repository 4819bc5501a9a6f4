#pragma once

#include <cstdint>
#include <vector>

#include "kept_items.h"

namespace leafmill::text::detail {

struct WordSpaceScratch {
  // The gap before each ordered item that has one: a base item after the first.
  std::vector<float> gaps;
  // The gaps outside leader runs, as total_order_key values: integers are cheaper to select from.
  std::vector<std::uint32_t> sample;
};

// One space flag per ordered position of a line: 1 where a word space belongs before the item.
// The threshold is the line's typical glyph gap plus 0.15 of its height.
void decide_word_spaces(const KeptItems& kept, const std::vector<std::size_t>& order,
                        float line_height, const std::vector<std::size_t>& cluster_breaks,
                        WordSpaceScratch& scratch, std::vector<std::uint8_t>& flags);

}  // namespace leafmill::text::detail
