#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "float_order.h"
#include "leafmill/text/layout.h"
#include "unicode_text.h"

namespace leafmill::text::detail {

inline float item_height(const Box& box) { return max_ignoring_nan(box.y1 - box.y0, 0.1f); }

// Mixes one word into a hash.
inline std::uint64_t mix_word(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 32);
}

// A key of a text: equal texts have equal keys. A text of up to seven bytes, as nearly all are,
// is its own key, its length in the top byte; a longer one is hashed a word at a time.
inline std::uint64_t text_key(std::string_view text) {
  if (text.size() == 1) return (std::uint64_t{1} << 56) | static_cast<unsigned char>(text[0]);
  if (text.size() < 8) {
    std::uint64_t bytes = 0;
    for (const char c : text) bytes = (bytes << 8) | static_cast<unsigned char>(c);
    return (std::uint64_t{text.size()} << 56) | bytes;
  }
  std::uint64_t key = mix_word(0, text.size());
  std::size_t at = 0;
  for (; text.size() - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    key = mix_word(key, word);
  }
  std::uint64_t tail = 0;
  for (; at < text.size(); ++at) tail = (tail << 8) | static_cast<unsigned char>(text[at]);
  return mix_word(key, tail);
}

// The items that survive the overprint step, numbered by kept position in input order, with
// the anchor map that ties each attached combining mark to its base.
struct KeptItems {
  // The number each kept item goes by in the layout's result: its input position, or the
  // number its source gave it.
  std::vector<std::size_t> input_index;
  std::vector<Box> boxes;
  std::vector<std::string_view> texts;
  std::vector<TextTraits> traits;
  std::vector<std::size_t> anchor_of;
  std::vector<float> heights;  // item_height of each box, asked for many times per item
  // text_key of each text, made while the text is at hand: the steps that compare whole lines
  // read these rather than the texts, which lie spread over the spans.
  std::vector<std::uint64_t> text_keys;

  std::size_t size() const { return boxes.size(); }
  float height(std::size_t p) const { return heights[p]; }
  std::size_t anchor(std::size_t p) const { return anchor_of[p]; }
  bool is_base(std::size_t p) const { return anchor(p) == p; }
  float anchor_x(std::size_t p) const { return boxes[anchor(p)].x0; }
};

// One input of keep_items: what the layout reads of it and the number it goes by in the result.
struct NumberedView {
  LayoutView view;
  std::size_t number = 0;
};

// The last four kept items, each in slot (kept position modulo 4): an input that repeats one of
// the four inputs before it can only repeat one of these, as a dropped input is never repeated.
struct RecentKept {
  struct Item {
    float x0 = 0;
    float y0 = 0;
    std::string_view text;
    std::size_t end = 0;  // input position + 1; 0 for none
  };
  std::array<Item, 4> items;

  // Whether input `i` (height `h`) repeats one of them that lies among the four inputs before it
  // at almost the same place (fake bold, shadows).
  bool repeated_by(std::size_t i, const LayoutView& item, float h) const {
    const float tol_y = h * 0.2f;
    const float w = item.bbox.x1 - item.bbox.x0;
    const float tol_x = w > 0 ? min_ignoring_nan(tol_y, w * 0.5f) : tol_y;
    const std::size_t lowest = i >= 4 ? i - 4 : 0;
    for (const Item& earlier : items) {
      // Positions first: they rule out nearly every pair without reading its texts.
      if (earlier.end > lowest && std::fabs(earlier.x0 - item.bbox.x0) < tol_x &&
          std::fabs(earlier.y0 - item.bbox.y0) < tol_y && earlier.text == item.text) {
        return true;
      }
    }
    return false;
  }
};

// The kept items of `count` inputs, with their text traits and the identity anchor map, made in
// one pass: item_at(i), called once for each i in turn, gives input i as a NumberedView. An
// input that repeats one of the four before it at almost the same place is dropped.
template <class ItemAt>
KeptItems keep_items(std::size_t count, ItemAt&& item_at) {
  KeptItems kept;
  // Nearly every item is kept: room for all costs less than counting them first. The index
  // lists are written in place and cut to the kept count after, as growing them item by item
  // goes through a call each time.
  kept.input_index.resize(count);
  kept.anchor_of.resize(count);
  kept.boxes.reserve(count);
  kept.texts.reserve(count);
  kept.traits.reserve(count);
  kept.heights.reserve(count);
  kept.text_keys.reserve(count);
  RecentKept recent{};
  for (std::size_t i = 0; i < count; ++i) {
    const NumberedView input = item_at(i);
    const LayoutView& item = input.view;
    const float h = item_height(item.bbox);
    if (recent.repeated_by(i, item, h)) continue;
    const std::size_t n = kept.size();
    recent.items[n & 3] = {item.bbox.x0, item.bbox.y0, item.text, i + 1};
    kept.input_index[n] = input.number;
    kept.anchor_of[n] = n;
    kept.boxes.push_back(item.bbox);
    kept.heights.push_back(h);
    kept.texts.push_back(item.text);
    kept.traits.push_back(text_traits(item.text));
    kept.text_keys.push_back(text_key(item.text));
  }
  kept.input_index.resize(kept.size());
  kept.anchor_of.resize(kept.size());
  return kept;
}

// The kept items of a list of items, each numbered by its position.
KeptItems keep_items(std::span<const LayoutView> items);

}  // namespace leafmill::text::detail
