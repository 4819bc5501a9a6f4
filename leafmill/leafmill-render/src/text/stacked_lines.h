#pragma once

#include <vector>

#include "text_line.h"

namespace leafmill::text::detail {

// Marks every line of a stack of at least four lines with the same item count (eight or more),
// the same left and right edges and height, set one directly under the other (table rows).
void mark_stacked_lines(std::vector<TextLine>& lines);

}  // namespace leafmill::text::detail
