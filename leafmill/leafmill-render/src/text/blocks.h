#pragma once

#include <vector>

#include "leafmill/text/layout.h"
#include "text_line.h"

namespace leafmill::text::detail {

// Groups the lines, taken top to bottom, into blocks of lines that follow each other downward
// and overlap horizontally. Blocks come out in creation order.
std::vector<TextBlock> group_lines_into_blocks(const std::vector<TextLine>& lines, LayoutWork& work);

// Reading order of the blocks: down each column, then on to the next, stacked blocks last.
std::vector<std::size_t> order_blocks(const std::vector<TextLine>& lines,
                                      const std::vector<TextBlock>& blocks, LayoutWork& work);

}  // namespace leafmill::text::detail
