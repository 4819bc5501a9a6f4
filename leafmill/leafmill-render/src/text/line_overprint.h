#pragma once

#include <vector>

#include "kept_items.h"
#include "text_line.h"

namespace leafmill::text::detail {

// Drops every line whose items repeat, text for text and place for place, an earlier line
// (a whole line painted twice). Lines of one item are never dropped here.
void remove_overprinted_lines(const KeptItems& kept, std::vector<TextLine>& lines);

}  // namespace leafmill::text::detail
