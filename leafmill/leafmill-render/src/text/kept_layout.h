#pragma once

#include "kept_items.h"
#include "leafmill/text/layout.h"

namespace leafmill::text::detail {

// Puts the kept items into reading order, as layout_page_text does; the result's order lists
// each item by its number in kept.input_index.
LayoutResult lay_out_kept_items(KeptItems kept, LayoutWork& work);

}  // namespace leafmill::text::detail
