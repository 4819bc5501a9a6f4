/*
 * Sets text as positioned layout items with fixed metrics, and turns a layout result back into a
 * string. Both setters run through one loop over the code points and differ only in when it
 * flushes the pending word. lay_out joins the two ends: the items go through layout_page_text and
 * its result through render.
 */
#include "text_fixtures.h"

#include "unicode_text.h"

namespace leafmill::text::testing {

LayoutItem item(std::string text, float x0, float y0, float x1, float y1) {
  return {std::move(text), {x0, y0, x1, y1}};
}

namespace {

float set_pieces(Items& out, std::string_view text, float x, float y, float size, bool words) {
  const float advance = 0.5f * size;
  const float tracking = 0.05f * size;
  std::string word;
  float word_x = x;
  auto flush = [&] {
    // x already includes the tracking after the last glyph, so the box ends before it: at size 10,
    // "ab" set as one word from 0 spans 0 to 10.5.
    if (!word.empty()) out.push_back(item(word, word_x, y, x - tracking, y + size));
    word.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = detail::next_code_point(text, at);
    if (c == U' ') {
      flush();
      x += 0.35f * size;
      continue;
    }
    if (word.empty()) word_x = x;
    word.append(text.substr(start, at - start));
    x += advance + tracking;
    if (!words) flush();
  }
  flush();
  return x;
}

}  // namespace

float set_glyphs(Items& out, std::string_view text, float x, float y, float size) {
  return set_pieces(out, text, x, y, size, false);
}

float set_words(Items& out, std::string_view text, float x, float y, float size) {
  return set_pieces(out, text, x, y, size, true);
}

std::string render(const Items& items, const LayoutResult& result) {
  std::string text;
  for (std::size_t i = 0; i < result.order.size(); ++i) {
    // A line change wins over space_before, so no space follows the newline.
    if (i > 0 && result.line_index[i] != result.line_index[i - 1]) {
      text += '\n';
    } else if (result.space_before[i] == 1) {
      text += ' ';
    }
    text += items[result.order[i]].text;
  }
  return text;
}

std::string lay_out(const Items& items) { return render(items, layout_page_text(items)); }

}  // namespace leafmill::text::testing
