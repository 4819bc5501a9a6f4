// Grouping of spans by writing direction and the merge of the groups into one reading order.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "page_text_support.hpp"
#include "span_groups.h"

namespace leafmill::text::test {
namespace {

// A glyph of `text` on a baseline point (x, y), writing at `degrees` (page space, y downward, so
// positive angles turn clockwise on the page), `width` long and `height` tall.
TextSpan glyph_at(std::string text, double x, double y, double degrees, double width = 6, double height = 10) {
  const double r = degrees * std::numbers::pi / 180;
  const double dx = std::cos(r), dy = std::sin(r);
  const double nx = dy, ny = -dx;  // towards the ascent
  const double bx = x - 0.2 * height * nx, by = y - 0.2 * height * ny;
  const double tx = x + 0.8 * height * nx, ty = y + 0.8 * height * ny;
  TextSpan span;
  span.text = std::move(text);
  span.direction = {dx, dy};
  span.direction_f32 = {static_cast<float>(dx), static_cast<float>(dy)};
  span.direction_class = direction_class_of(dx, dy);
  const double corners[4][2] = {{bx, by}, {bx + width * dx, by + width * dy}, {tx + width * dx, ty + width * dy}, {tx, ty}};
  span.bounds = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (std::size_t i = 0; i < 4; ++i) {
    span.quad[2 * i] = static_cast<float>(corners[i][0]);
    span.quad[2 * i + 1] = static_cast<float>(corners[i][1]);
    span.bounds = {std::min(span.bounds[0], span.quad[2 * i]), std::min(span.bounds[1], span.quad[2 * i + 1]),
                   std::max(span.bounds[2], span.quad[2 * i]), std::max(span.bounds[3], span.quad[2 * i + 1])};
  }
  return span;
}

// One glyph per character of `word`, side by side along `degrees`.
void add_word(std::vector<TextSpan>& spans, std::string_view word, double x, double y, double degrees = 0) {
  const double r = degrees * std::numbers::pi / 180;
  for (std::size_t i = 0; i < word.size(); ++i)
    spans.push_back(glyph_at(std::string(1, word[i]), x + 6.0 * i * std::cos(r), y + 6.0 * i * std::sin(r), degrees));
}

std::string text_of(const PageOrder& order) {
  PageText text;
  text.items = order.items;
  text.item_groups = order.item_groups;
  text.item_kinds = order.item_kinds;
  return page_text_lines(text);
}

TEST(PageOrder, UprightLinesAreNumberedFromZero) {
  std::vector<TextSpan> spans;
  add_word(spans, "second", 20, 60);
  add_word(spans, "first", 20, 30);
  const PageOrder order = order_page_text(std::move(spans), 300, 300);
  EXPECT_EQ(text_of(order), "first\nsecond\n");
  EXPECT_EQ(order.item_groups, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(order.items.size(), order.item_kinds.size());
}

TEST(PageOrder, SlantedWordsChainsAndVerticalLabels) {
  const struct {
    const char* name;
    std::function<void(std::vector<TextSpan>&)> build;
    std::string expected;
  } cases[] = {
      {"30 degree word is one group", [](auto& s) {
         add_word(s, "top", 20, 30);
         add_word(s, "tilted", 40, 100, 30);
         add_word(s, "end", 20, 250);
       }, "top\ntilted\nend\n"},
      {"text on a circle is one chain", [](auto& s) {
         add_word(s, "above", 20, 20);
         const char* letters = "circle";
         for (int i = 0; i < 6; ++i) {
           const double a = (-60 + 20.0 * i) * std::numbers::pi / 180;
           s.push_back(glyph_at(std::string(1, letters[i]), 150 + 40 * std::sin(a), 150 - 40 * std::cos(a), -60 + 20.0 * i + 0));
         }
         add_word(s, "below", 20, 280);
       }, "above\ncircle\nbelow\n"},
      {"vertical label inside the body", [](auto& s) {
         add_word(s, "alphabetical", 20, 30);
         add_word(s, "betatestings", 20, 60);
         add_word(s, "gammaradiant", 20, 90);
         add_word(s, "deltawingtip", 20, 120);
         add_word(s, "label", 60, 40, 90);  // centre (56, 52) inside the body's box (20, 22)-(92, 122)
       }, "alphabetical\nlabel\nbetatestings\ngammaradiant\ndeltawingtip\n"},  // the label starts between the first two lines
  };
  for (const auto& c : cases) {
    std::vector<TextSpan> spans;
    c.build(spans);
    EXPECT_EQ(text_of(order_page_text(std::move(spans), 300, 300)), c.expected) << c.name;
  }
}

TEST(PageOrder, VerticalLabelOutsideTheBodyKeepsItsGroup) {
  std::vector<TextSpan> spans;
  add_word(spans, "alpha", 20, 30);
  add_word(spans, "beta", 20, 60);
  add_word(spans, "side", 250, 40, 90);  // its own group, after the body's by its top
  EXPECT_EQ(text_of(order_page_text(std::move(spans), 300, 300)), "alpha\nbeta\nside\n");
}

TEST(PageOrder, NoEmbeddingWithoutAStrictlyLargestUprightGroup) {
  std::vector<TextSpan> spans;
  add_word(spans, "abcd", 20, 30);
  add_word(spans, "wxyz", 30, 10, 90);  // as many vertical spans, centre inside the upright box
  const PageOrder order = order_page_text(std::move(spans), 300, 300);
  // Each group keeps its own lines: the vertical word is not cut into the upright line.
  const std::string text = text_of(order);
  EXPECT_TRUE(text == "abcd\nwxyz\n" || text == "wxyz\nabcd\n") << text;
}

TEST(PageOrder, RunsSplitOnGapsAndShifts) {
  // Two slanted glyphs with different directions but three heights apart are two runs, so no chain:
  // each lone glyph forms its own slanted group.
  std::vector<TextSpan> spans;
  spans.push_back(glyph_at("a", 20, 20, 30));
  spans.push_back(glyph_at("b", 80, 20, 50));
  const PageOrder order = order_page_text(std::move(spans), 300, 300);
  ASSERT_EQ(order.items.size(), 2u);
  EXPECT_NE(order.item_groups[0], order.item_groups[1]);
}

}  // namespace
}  // namespace leafmill::text::test
