#pragma once

#include "kept_items.h"
#include "text_fixtures.h"

namespace leafmill::text::testing {

// Every item kept, overprints and all, for the steps after the overprint test.
inline detail::KeptItems keep_every_item(const Items& items) {
  detail::KeptItems kept;
  for (std::size_t i = 0; i < items.size(); ++i) {
    kept.input_index.push_back(i);
    kept.anchor_of.push_back(i);
    kept.boxes.push_back(items[i].bbox);
    kept.heights.push_back(detail::item_height(items[i].bbox));
    kept.texts.push_back(items[i].text);
    kept.traits.push_back(detail::text_traits(items[i].text));
    kept.text_keys.push_back(detail::text_key(items[i].text));
  }
  return kept;
}

}  // namespace leafmill::text::testing
