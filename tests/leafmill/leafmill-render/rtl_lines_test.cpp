#include <gtest/gtest.h>

#include "text_fixtures.h"
#include "unicode_text.h"

namespace leafmill::text::testing {
namespace {

struct RtlCase {
  const char* name;
  Items items;
  std::string text;
};

// Glyph items of the words in `parts`, left to right as drawn, a word gap apart. A part starting
// with '<' is a right-to-left word: its glyphs are drawn last letter first.
Items drawn(const std::vector<std::string>& parts) {
  Items items;
  float x = 0;
  for (const auto& part : parts) {
    std::string glyphs = part;
    if (part[0] == '<') {
      std::vector<std::string> letters;
      for (std::size_t at = 1; at < part.size();) {
        const std::size_t start = at;
        detail::next_code_point(part, at);
        letters.push_back(part.substr(start, at - start));
      }
      glyphs.clear();
      for (auto letter = letters.rbegin(); letter != letters.rend(); ++letter) glyphs += *letter;
    }
    x = set_glyphs(items, glyphs, x, 0) + 3.5f;
  }
  return items;
}

TEST(RightToLeftLines, ReordersByUnits) {
  const std::vector<RtlCase> cases = {
      {"Hebrew words read right to left", drawn({"<עולם", "<שלום"}), "שלום עולם"},
      {"a Latin word inside Arabic keeps its order", drawn({"<بكم", "PDF", "<مرحبا"}), "مرحبا PDF بكم"},
      {"a number inside Arabic stays one unit", drawn({"<بكم", "2024", "<مرحبا"}), "مرحبا 2024 بكم"},
      {"a decimal number split in items stays in order", drawn({"<بكم", "3.14", "<مرحبا"}), "مرحبا 3.14 بكم"},
      {"a percent sign moves with its number", drawn({"<بكم", "50%", "<مرحبا"}), "مرحبا 50% بكم"},
      {"Arabic-Indic digits are a number", drawn({"<بكم", "١٢٣", "<مرحبا"}), "مرحبا ١٢٣ بكم"},
      {"Hebrew with a number and a Latin word", drawn({"abc", "42", "<שלום", "<עולם"}), "עולם שלום abc 42"},
      {"as many Latin as Hebrew letters reads left to right", drawn({"abc", "<אבג"}), "abc אבג"},
      {"fewer Latin letters reads right to left", drawn({"ab", "<אבג"}), "אבג ab"},
      {"no right-to-left character: never reordered", drawn({"ab\u0301", "cd"}), "ab\u0301 cd"},
  };
  for (const auto& c : cases) EXPECT_EQ(lay_out(c.items), c.text) << c.name;
}

TEST(RightToLeftLines, BlankOverABaseReturnsToDrawingOrder) {
  // Drawn right to left: a letter, a blank over the next base letter, a fatha, that base, and
  // one more letter at the left.
  const Items items = {item("م", 28.5f, 0, 38.5f, 10), item(" ", 22, 0, 27, 10), item("\u064E", 23, 0, 26, 10),
                       item("ب", 20, 0, 28, 10), item("ك", 5, 0, 15, 10)};
  EXPECT_EQ(layout_page_text(items).order, (std::vector<std::uint64_t>{0, 3, 2, 1, 4}));

  // With a Latin word after it the context reads left to right: no repair, plain reversal.
  Items latin = items;
  latin.push_back(item("abcdefgh", 40, 0, 80, 10));
  const LayoutResult result = layout_page_text(latin);
  EXPECT_EQ(result.order, (std::vector<std::uint64_t>{0, 2, 1, 3, 4, 5}));
}

}  // namespace
}  // namespace leafmill::text::testing
