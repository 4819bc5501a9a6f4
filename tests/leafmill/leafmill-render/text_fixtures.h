#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "leafmill/text/layout.h"

namespace leafmill::text::testing {

using Items = std::vector<LayoutItem>;

// Item with its box.
LayoutItem item(std::string text, float x0, float y0, float x1, float y1);

// One item per code point of `text`, set left to right from `x` on a line whose top is `y`:
// glyphs `size` high and 0.5 x size wide, 0.05 x size apart; a space leaves 0.35 x size more
// room and makes no item. Appended to `out`; returns the x after the last glyph.
float set_glyphs(Items& out, std::string_view text, float x, float y, float size = 10);

// The same with whole words as items (one item per word).
float set_words(Items& out, std::string_view text, float x, float y, float size = 10);

// The laid-out text: items in order, a space where space_before is 1 and a newline between
// output lines.
std::string render(const Items& items, const LayoutResult& result);

// render(items, layout_page_text(items)).
std::string lay_out(const Items& items);

}  // namespace leafmill::text::testing
