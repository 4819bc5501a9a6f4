// Proposed file names made safe to create inside a folder.
#include <gtest/gtest.h>

#include "core/file_names.hpp"

namespace tw {
namespace {

TEST(FileNames, SanitizeKeepsLettersNumbersAndSeparators) {
  struct Case {
    std::string name, safe;
  } cases[] = {
      {"Week 3: Notes #2", "Week 3_ Notes _2"},
      {"Essay (1)", "Essay _1_"},
      {"Über café", "Über café"},
      {"日本語 メモ", "日本語 メモ"},
      {"../x", "_x"},
      {" .hidden. ", "hidden"},
      {". a .", " a "},
      {"", "essay"},
      {"   ", "essay"},
      {"...", "essay"},
      {"a/b:c", "a_b_c"},
      {"a\\b*?\"<>|[]", "a_b________"},
      {"tab\there\nline", "tab_here_line"},
      {"nbsp\u00a0x", "nbsp_x"},
      {"Ⅻ ½ ٣", "Ⅻ ½ ٣"},
      {std::string("bad\xff\xfe") + "x", "bad__x"},
      {"emoji 😀.md", "emoji _.md"},
      {"notes.md", "notes.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.name), c.safe) << c.name;
}

TEST(FileNames, LongNamesAreCutAtACharacterBoundaryToLeaveRoomForWhatFollows) {
  const std::string cjk90 = [] {
    std::string title;
    for (int i = 0; i < 9; ++i) title += "日本語の長い題名です";  // 10 characters of 3 bytes
    return title;
  }();
  auto x_then_e_acute = [](int count) {
    std::string name = "x";
    for (int i = 0; i < count; ++i) name += "é";
    return name;
  };
  struct Case {
    std::string name;
    std::size_t reserved;
    std::string safe;
  } cases[] = {
      {cjk90, 0, cjk90.substr(0, 85 * 3)},
      {cjk90, 4, cjk90.substr(0, 83 * 3)},
      {cjk90, 12, cjk90.substr(0, 81 * 3)},
      {x_then_e_acute(200), 0, x_then_e_acute(127)},
      {x_then_e_acute(200), 1, x_then_e_acute(126)},  // the 255th byte would split an "é"
      {std::string(254, 'a') + " b", 0, std::string(254, 'a')},  // stripped again after the cut
      {std::string(255, 'a'), 0, std::string(255, 'a')},
      {"short", 200, "short"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.name, c.reserved), c.safe) << c.name << " " << c.reserved;

  // A whole name keeps its extension when it must be cut; a long last part is no extension.
  EXPECT_EQ(sanitize_whole_filename(cjk90 + ".txt"), cjk90.substr(0, 83 * 3) + ".txt");
  EXPECT_EQ(sanitize_whole_filename(cjk90 + ".a-very-long-suffix"), cjk90.substr(0, 85 * 3));
  EXPECT_EQ(sanitize_whole_filename("Week 3: Notes.md"), "Week 3_ Notes.md");
  EXPECT_EQ(sanitize_whole_filename(".."), "essay");
}

}  // namespace
}  // namespace tw
