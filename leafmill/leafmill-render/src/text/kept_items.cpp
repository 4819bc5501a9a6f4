/*
 * Adapts a plain list of views to keep_items, numbering each by position.
 */
#include "kept_items.h"

namespace leafmill::text::detail {

KeptItems keep_items(std::span<const LayoutView> items) {
  return keep_items(items.size(), [items](std::size_t i) { return NumberedView{items[i], i}; });
}

}  // namespace leafmill::text::detail
