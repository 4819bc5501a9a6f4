#pragma once

#include <cstdint>
#include <vector>

#include "kept_items.h"
#include "text_line.h"

namespace leafmill::text::detail {

// One wide range's items inside a cluster of overlapping ranges.
struct SubLine {
  std::size_t slice_start = 0;
  std::size_t slice_end = 0;
  std::size_t range_first = 0;
  std::size_t lead = 0;
  float min_x0 = 0;
  float max_x1 = 0;
};

// A slice of the gathered positions that is placed as one piece.
struct OrderUnit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t key = 0;
  float x = 0;
};

// Scratch of order_line_items, kept between lines to spare allocations.
struct LineOrderScratch {
  std::vector<ItemRange> ranges;
  std::vector<ItemRange> wide;
  std::vector<std::size_t> narrow;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<std::size_t> parent;
  std::vector<std::pair<std::size_t, std::size_t>> cluster_of;
  std::vector<std::size_t> gathered;
  std::vector<std::size_t> cluster_positions;
  std::vector<SubLine> sub_lines;
  std::vector<OrderUnit> units;
  std::vector<std::size_t> merged;
};

struct LineOrder {
  std::vector<std::size_t> order;
  std::vector<std::size_t> cluster_breaks;
};

// Puts the items of one line (its own range, then its merged ranges) into reading order and
// lists the items before which a space is forced because they start a new sub-line.
void order_line_items(const KeptItems& kept, const TextLine& line, LineOrderScratch& scratch,
                      LineOrder& result);

}  // namespace leafmill::text::detail
