/*
 * Checks where spaces are put between neighbouring items on a line. The table calls
 * decide_word_spaces directly on hand-placed boxes and compares its flags, while the leader test
 * sends items through the whole layout and compares the resulting text.
 */
#include <gtest/gtest.h>

#include "kept_fixtures.h"
#include "text_fixtures.h"
#include "word_spaces.h"

namespace leafmill::text::testing {
namespace {

// `flags` has one entry per item, and 1 means a space before that item. `cluster_breaks` names
// items by index, so {2} puts a break before the third one.
struct SpaceCase {
  const char* name;
  Items items;  // in reading order, one line of height 10
  std::vector<std::size_t> cluster_breaks;
  std::vector<std::uint8_t> flags;
};

// The items are listed in reading order, so the order passed on is simply 0, 1, 2 and so on. The
// line height 10 matches the boxes, which makes a gap of 3.5 units 0.35 H.
std::vector<std::uint8_t> flags_of(const SpaceCase& c) {
  const detail::KeptItems kept = keep_every_item(c.items);
  std::vector<std::size_t> order(c.items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  detail::WordSpaceScratch scratch;
  std::vector<std::uint8_t> flags;
  detail::decide_word_spaces(kept, order, 10, c.cluster_breaks, scratch, flags);
  return flags;
}

TEST(WordSpaces, FlagsTable) {
  // A gap runs from one box's right edge to the next one's left edge. In the first row "o" ends at
  // 10.5 and "b" starts at 14, so 3.5 units give a flag. The Chinese rows differ only in their
  // last gap, 3 against 5.5 units. In the cluster break rows the last item starts at 5, left of
  // where "b" ends, so its gap is negative and only the break can call for a space.
  const std::vector<SpaceCase> cases = {
      {"gaps of 0.05 H in words and 0.35 H between them",
       {item("t", 0, 0, 5, 10), item("o", 5.5f, 0, 10.5f, 10), item("b", 14, 0, 19, 10),
        item("e", 19.5f, 0, 24.5f, 10)},
       {}, {0, 0, 1, 0}},
      {"one item", {item("word", 0, 0, 20, 10)}, {}, {0}},
      {"an item that ends with a space",
       {item("a", 0, 0, 5, 10), item("b", 5.5f, 0, 10.5f, 10), item("word ", 11, 0, 30, 10),
        item("next", 34, 0, 50, 10)},
       {}, {0, 0, 0, 0}},
      {"an item that starts with a space",
       {item("a", 0, 0, 5, 10), item("b", 5.5f, 0, 10.5f, 10), item("word", 11, 0, 30, 10),
        item(" next", 34, 0, 50, 10)},
       {}, {0, 0, 0, 0}},
      {"a blank item gets no flag and gives none",
       {item("a", 0, 0, 5, 10), item("b", 5.5f, 0, 10.5f, 10), item(" ", 14, 0, 16, 10),
        item("c", 20, 0, 25, 10)},
       {}, {0, 0, 0, 0}},
      {"Chinese characters 0.3 H apart stay together",
       {item("中", 0, 0, 10, 10), item("文", 10.5f, 0, 20.5f, 10), item("字", 23.5f, 0, 33.5f, 10)},
       {}, {0, 0, 0}},
      {"Chinese characters 0.55 H apart are split",
       {item("中", 0, 0, 10, 10), item("文", 10.5f, 0, 20.5f, 10), item("字", 26, 0, 36, 10)},
       {}, {0, 0, 1}},
      {"a Thai vowel 0.4 H after its consonant stays",
       {item("ก", 0, 0, 6, 10), item("\u0E31", 10, 0, 13, 10), item("น", 13.5f, 0, 19.5f, 10)},
       {}, {0, 0, 0}},
      {"a cluster break forces a space whatever the gap",
       {item("a", 0, 0, 10, 10), item("b", 10.5f, 0, 20, 10), item("x", 5, 0, 15, 10)},
       {2}, {0, 0, 1}},
      {"a cluster break does not override a leading space",
       {item("a", 0, 0, 10, 10), item("b", 10.5f, 0, 20, 10), item(" x", 5, 0, 15, 10)},
       {2}, {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(flags_of(c), c.flags) << c.name;
}

TEST(WordSpaces, LeaderDotsDoNotTeachTheWordGap) {
  // Twenty dots three units apart: counted, they would make three units the typical gap and
  // hide the gap before the page number.
  Items items;
  float x = set_glyphs(items, "Chapter", 0, 0);
  for (int dot = 0; dot < 20; ++dot) {
    // Each dot is 2 units wide and starts 5 after the one before, which leaves the gap of 3. The
    // first dot and the page number get the same gap: "Chapter" ends at 38 and the first dot
    // starts at 41.
    items.push_back(item(".", x + 2.5f, 0, x + 4.5f, 10));
    x += 5;
  }
  set_glyphs(items, "12", x + 2.5f, 0);
  // Each dot stands as a word of its own, so the text has a space before each of the twenty and
  // one more before "12".
  std::string expected = "Chapter";
  for (int dot = 0; dot < 20; ++dot) expected += " .";
  EXPECT_EQ(lay_out(items), expected + " 12");
}

}  // namespace
}  // namespace leafmill::text::testing
