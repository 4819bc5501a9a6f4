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

}  // namespace
}  // namespace tw
