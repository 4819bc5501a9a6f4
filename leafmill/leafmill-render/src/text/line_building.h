#pragma once

#include <vector>

#include "kept_items.h"
#include "text_line.h"

namespace leafmill::text::detail {

// One pass over the kept items in input order: each item joins the line built last or starts a
// new one. Points attached combining marks at their base in kept.anchor_of.
std::vector<TextLine> build_lines(KeptItems& kept);

}  // namespace leafmill::text::detail
