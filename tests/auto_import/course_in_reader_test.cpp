// Courses as the interface sends them: objects by key or arrays of every field in declared order.
#include "auto_import/course_in_reader.hpp"

#include <gtest/gtest.h>

namespace tw::auto_import {
namespace {

// Feeds JSON text to read_course_list through json::read_text and turns the outcome into one
// Result. The courses are filled in by the callback but returned only if the whole text was
// accepted, so a refusal yields just the error. The tests then compare complete course lists, and
// one exact error text.
Result<std::vector<CourseIn>> read(std::string_view text) {
  std::vector<CourseIn> courses;
  const auto r = json::read_text(text, [&](json::In& in) { courses = read_course_list(in); });
  if (!r) return fail(r.error());
  return courses;
}

TEST(CourseInReader, ObjectsAndArrays) {
  const CourseIn full{"k", "BIO 101", std::nullopt, {"Dr. Smith"}, {{"Cells", 3, std::nullopt}, {"Tissues", std::nullopt, "t"}},
                      {"Know cells"}, "s1"};
  // The object and array forms must give the same course. A missing optional field or list becomes
  // empty and an unknown key is skipped, but null for a list is refused, as is an array with too
  // few fields. Week must be a whole number within int64: 3.0 fails, and so does
  // 9223372036854775808, one above the maximum.
  const struct {
    std::string_view text;
    std::optional<std::vector<CourseIn>> expected;  // none: refused
  } cases[] = {
      {R"([{"key":"k","code":"BIO 101","title":null,"instructors":["Dr. Smith"],"extra":{"x":1},
           "modules":[{"title":"Cells","week":3},{"title":"Tissues","week":null,"text":"t"}],
           "objectives":["Know cells"],"syllabusId":"s1"}])",
       std::vector<CourseIn>{full}},
      {R"([["k","BIO 101",null,["Dr. Smith"],[["Cells",3,null],["Tissues",null,"t"]],["Know cells"],"s1"]])",
       std::vector<CourseIn>{full}},
      {R"([{"key":"k"}])", std::vector<CourseIn>{CourseIn{"k", {}, {}, {}, {}, {}, {}}}},
      {"[]", std::vector<CourseIn>{}},
      {R"([{"code":"X"}])", std::nullopt},
      {R"([{"key":"k","modules":[{"week":1}]}])", std::nullopt},
      {R"([{"key":"k","modules":[{"title":"M","week":3.0}]}])", std::nullopt},
      {R"([{"key":"k","modules":[{"title":"M","week":9223372036854775808}]}])", std::nullopt},
      {R"([{"key":"k","instructors":null}])", std::nullopt},
      {R"([["k","BIO 101"]])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read(c.text);
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.expected) << c.text << (got ? "" : " → " + got.error());
  }
  // Column 13 is the closing brace, where it is first certain that the key is absent.
  EXPECT_EQ(read(R"([{"code":"X"}])").error(), "missing field `key` at line 1 column 13");
}

}  // namespace
}  // namespace tw::auto_import
