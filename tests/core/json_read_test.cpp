/*
 * Checks the JSON reader `In` and the parse function that builds nlohmann values. A callback pulls
 * values from `In` in document order, and the same callback can run over raw text through
 * read_text or over a parsed value through read_value; either way a failure comes back as the
 * error of the result. Most tests compare whole error texts, so wording and position are part of
 * what is fixed here. Further tests cover the limits on depth, on the number of values and on the
 * memory they take.
 */
#include "core/json_read.hpp"
#include "json/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json_footprint.hpp"

namespace tw::json {
namespace {

// Filled by read_user; `name` stays empty both when the key is absent and when its value is null.
struct User {
  std::string id;
  std::string email;
  std::optional<std::string> name;
};

// The flag on `name` lets an object leave the key out. It does not let the array form end early:
// that takes the third flag, which this table does not set.
constexpr Field kUserFields[] = {{"id"}, {"email"}, {"name", true}};

// The index given to the callback is the field's position in kUserFields, so the switch and the
// table must keep the same order. Each case reads the one value that belongs to its field. For
// `name`, take_null uses up a null and leaves the field empty; any other value is still there for
// in.string() to read or refuse.
void read_user(In& in, User& u, bool allow_array = false) {
  in.record("struct ApiUser", kUserFields, allow_array, [&](std::size_t i) {
    switch (i) {
      case 0: u.id = in.string(); break;
      case 1: u.email = in.string(); break;
      case 2: if (!in.take_null()) u.name = in.string(); break;
    }
  });
}

// Turns a reading into one comparable text, "ok" or the error, so that a table of cases can check
// it with a single comparison.
std::string user_error(std::string_view text, bool allow_array = false) {
  User u;
  auto r = read_text(text, [&](In& in) { read_user(in, u, allow_array); });
  return r ? "ok" : r.error();
}

// Columns count from 1 within the line and name the character that could not be accepted: in `{}
// x` the `x` is the fourth. When the text ends too soon, the column is that of the last character
// read, so three spaces give column 3 and an empty text gives column 0.
TEST(JsonRead, SyntaxErrorsNameWhereReadingStopped) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e999", "number out of range at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Integers keep their exact value as long as 64 bits can hold them: 18446744073709551615 is the
// largest unsigned one, and the next number up, under `big`, becomes a float. `2.0` is a float
// although its value is whole.
TEST(JsonRead, ValuesKeepIntegerKindsApart) {
  auto v = parse(R"({"u":18446744073709551615,"i":-9223372036854775808,"f":2.0,"big":18446744073709551616,
                    "s":"\u00e9\ud83d\ude00","n":null,"b":[true,false]})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_EQ((*v)["u"].get<std::uint64_t>(), 18446744073709551615ull);
  // nlohmann's is_number_integer is also true for unsigned numbers, so the second condition is
  // what shows that the value was stored as signed.
  EXPECT_TRUE((*v)["i"].is_number_integer() && !(*v)["i"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_EQ((*v)["s"], "\u00e9\U0001F600");
}

// The depth is checked as each bracket opens: the 128th `[` is refused at its own column, before
// the missing closing brackets could be noticed. A depth of 127 is still read.
TEST(JsonRead, NestingIsBounded) {
  auto r = parse(std::string(128, '['));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
}

// Every element and member becomes a value in memory: one text may hold only so many, counted
// together through every level and every way of reading.
TEST(JsonRead, ElementsAndMembersAreBounded) {
  EXPECT_EQ(kMaxJsonMembers, std::size_t{4} << 20);
  const std::size_t most = 1000;
  // A small limit keeps the texts short enough to work out the expected columns by hand.
  set_json_member_limit_for_test(most);
  auto elements = [](std::size_t count, std::string_view element) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += element;
    return text + "]";
  };
  auto skipped = [](const std::string& text) { return read_text(text, [](In& in) { in.skip(); }); };
  EXPECT_TRUE(skipped(elements(most, "0")));
  // The last element of a list of one too many: its first character is counted in the column.
  auto over = skipped(elements(most + 1, "0"));
  // In `[0,0,...]` element k stands at column 2k, so element 1001, the first over the limit, is at
  // column 2002.
  EXPECT_EQ(over ? "" : over.error(), "more than 1000 array elements and object members at line 1 column 2002");

  // Members of objects inside a list count with the list's elements, also in a typed reading.
  const std::string pairs = elements(most / 2 + 1, R"({"a":0})");
  // Each pair counts twice, once as an element and once for its member: 501 pairs make 1002, over
  // the limit, while the 500 of the next check make exactly 1000 and pass.
  EXPECT_FALSE(skipped(pairs));
  EXPECT_TRUE(skipped(elements(most / 2, R"({"a":0})")));
  auto typed = read_text(pairs, [](In& in) { in.array([&] { in.map([&](std::string) { (void)in.u8(); }); }); });
  // Each `{"a":0}` with its comma takes 8 columns. The first 500 use up the limit, so the 501st is
  // refused where it begins, at 2 + 500 * 8 = 4002, before its member is looked at.
  EXPECT_EQ(typed ? "" : typed.error(), "more than 1000 array elements and object members at line 1 column 4002");
  // The limit outlasts this test unless it is put back; the lists of 100000 elements in other
  // tests would then be refused for their count. The checks above do not end the test on failure,
  // so this line is still reached.
  set_json_member_limit_for_test(kMaxJsonMembers);
}

// What a text's values take is bounded by the text's size: shapes of many tiny values that cost far
// more than their bytes are refused, shapes that cost what ordinary replies do are read, and what
// they make stays within the bound the budgets of replies and streams count on.
TEST(JsonRead, WhatValuesTakeIsBoundedByTheTextsSize) {
  // With `numbered`, the element is an object left open after its last key: the index and a `}`
  // complete it, so the third record ends in `"n":2}` and the records differ from one another.
  auto list = [](std::size_t count, std::string_view element, bool numbered = false) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) text += ",";
      text += element;
      if (numbered) text += std::to_string(i) + "}";
    }
    return text + "]";
  };
  struct Case {
    const char* shape;
    std::string text;
    bool read;
  } cases[] = {
      {"empty objects", list(100000, "{}"), false},
      {"empty lists", list(100000, "[]"), false},
      {"empty objects spaced", list(100000, "{} "), false},
      {"one-member objects", list(100000, R"({"a":0})"), false},
      {"a few empty objects", list(1000, "{}"), true},
      {"small numbers", list(100000, "7"), true},
      {"records", list(50000, R"({"id":"c9f1","title":"Week 1","n":)", true), true},
      {"long texts", list(1000, fmt::format("\"{}\"", std::string(300, 't'))), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    auto parsed = parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.read) << (parsed ? "" : parsed.error());
    if (parsed) {
      EXPECT_LE(json_footprint(*parsed), json_value_bound(c.text.size()));
    } else {
      // The column is left out of the comparison, since it depends on how much each value is
      // reckoned to cost; the limit and the text's size follow from the text alone.
      EXPECT_THAT(parsed.error(), ::testing::StartsWith(fmt::format("values of more than {} bytes from a text of {} bytes at line 1 column ",
                                                                    c.text.size() * kMaxJsonCostPerByte, c.text.size())));
    }
  }
  // A short text gets a fixed allowance in place of one in proportion to its size. This is why
  // 1000 empty objects are read above while 100000 of the same shape are refused.
  EXPECT_EQ(json_value_bound(10), kJsonCostAlways);
}

// A scalar of the wrong type is read before it is refused, so the column is that of its last
// character: `true` ending at 24 gives 24. A list or object is refused unopened, so the column is
// the one before it: 0 for a list at the very start, 6 for the `{}` that begins at column 7. A
// duplicate key is reported at the end of the key, before its value is read.
TEST(JsonRead, RecordErrors) {
  struct Case {
    std::string_view text, error;
    bool allow_array = false;
  } cases[] = {
      {"null", "invalid type: null, expected struct ApiUser at line 1 column 4"},
      {"  5", "invalid type: integer `5`, expected struct ApiUser at line 1 column 3"},
      {"[\"a\",\"b\"]", "invalid type: sequence, expected struct ApiUser at line 1 column 0"},
      {R"({"id":"1"})", "missing field `email` at line 1 column 10"},
      {R"({"id":"1","email":"e","id":"2"})", "duplicate field `id` at line 1 column 26"},
      {R"({"id":5,"email":"e"})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":-5,"email":"e"})", "invalid type: integer `-5`, expected a string at line 1 column 8"},
      {R"({"id":2.5,"email":"e"})", "invalid type: floating point `2.5`, expected a string at line 1 column 9"},
      {R"({"id":"\"q","email":true})", "invalid type: boolean `true`, expected a string at line 1 column 24"},
      {R"({"id":{},"email":"e"})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"id":"1","email":"e"} x)", "trailing characters at line 1 column 24"},
      {R"(["1"])", "invalid length 1, expected struct ApiUser with 3 elements at line 1 column 5", true},
      {R"(["1","e",null,4])", "trailing characters at line 1 column 15", true},
  };
  for (const auto& c : cases) EXPECT_EQ(user_error(c.text, c.allow_array), c.error) << c.text;
}

// Keys may come in any order, and the value of an unknown key is passed over whole, however deeply
// it nests.
TEST(JsonRead, RecordSkipsUnknownKeysAndReadsArrayForm) {
  User u;
  ASSERT_TRUE(read_text(R"({"x":{"deep":[1,{"a":null}]},"email":"e@x","id":"7","name":null})",
                        [&](In& in) { read_user(in, u); }));
  EXPECT_EQ(u.id, "7");
  EXPECT_EQ(u.email, "e@x");
  EXPECT_FALSE(u.name);
  User w;
  ASSERT_TRUE(read_text(R"(["1","e","n"])", [&](In& in) { read_user(in, w, true); }));
  EXPECT_EQ(w.name, "n");
}

// A record whose trailing fields have defaults may end its array form early; a required field still
// may not be left off.
TEST(JsonRead, ArrayFormMayEndBeforeDefaultedFields) {
  // The third flag is what allows the early end. `a` lacks it, so `[]` is refused, while `["x"]`
  // stops after one field and the callback is not run for `b` and `c`.
  constexpr Field kFields[] = {{"a"}, {"b", true, true}, {"c", true, true}};
  auto read = [&](std::string_view text) {
    std::vector<std::string> got;
    auto r = read_text(text, [&](In& in) {
      in.record("struct Three", kFields, true, [&](std::size_t) { got.push_back(in.string()); });
    });
    std::string joined;
    for (const auto& g : got) joined += g + ";";
    return r ? joined : r.error();
  };
  EXPECT_EQ(read(R"(["x"])"), "x;");
  EXPECT_EQ(read(R"(["x","y"])"), "x;y;");
  EXPECT_EQ(read(R"(["x","y","z"])"), "x;y;z;");
  EXPECT_EQ(read(R"([])"), "invalid length 0, expected struct Three with 3 elements at line 1 column 2");
  EXPECT_EQ(read(R"(["x","y","z","w"])"), "trailing characters at line 1 column 14");
  // `name` may be missing from an object, but without the third flag the array form must still
  // give it, if only as null.
  EXPECT_EQ(user_error(R"(["1","e"])", true), "invalid length 2, expected struct ApiUser with 3 elements at line 1 column 9");
}

// With the surplus counted, a parsed value's over-long array form names its length; text keeps the
// position of the first surplus value.
TEST(JsonRead, ArrayFormSurplusCountedInParsedValues) {
  constexpr Field kFields[] = {{"a", true, true}, {"b", true, true}};
  auto read = [&](const std::function<Result<void>(const std::function<void(In&)>&)>& source, bool count) {
    auto r = source([&](In& in) {
      in.record("struct Two", kFields, true, [&](std::size_t) { in.skip(); }, count);
    });
    return r ? std::string("ok") : r.error();
  };
  // Both helpers wrap a source in the same function shape, so `read` can run one and the same
  // record over a parsed value or over text.
  auto parsed = [](const nlohmann::json& v) { return [v](const std::function<void(In&)>& f) { return read_value(v, f); }; };
  auto text = [](std::string t) { return [t](const std::function<void(In&)>& f) { return read_text(t, f); }; };
  EXPECT_EQ(read(parsed({1, 2}), true), "ok");
  // The nested list counts as one element, so the length is 4, not 5.
  EXPECT_EQ(read(parsed({1, 2, 3, {4, 5}}), true), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(read(parsed({1, 2, 3}), false), "trailing characters");
  EXPECT_EQ(read(text("[1, 2, 3]"), true), "trailing characters at line 1 column 8");
}

// The two error kinds differ: a float or a string is an invalid type for an integer reader, even
// `2.0`, while an integer outside the range is an invalid value. So 9223372036854775808, one above
// the largest i64, is an invalid value, and `1e2` is refused as the float `100.0`.
TEST(JsonRead, IntegerReaders) {
  auto err = [](std::string_view text, auto read) {
    auto r = read_text(text, [&](In& in) { read(in); });
    return r ? std::string("ok") : r.error();
  };
  auto i64 = [](In& in) { in.i64(); };
  auto u64 = [](In& in) { in.u64(); };
  auto u32 = [](In& in) { in.u32(); };
  EXPECT_EQ(err("2.0", i64), "invalid type: floating point `2.0`, expected i64 at line 1 column 3");
  EXPECT_EQ(err("1e2", i64), "invalid type: floating point `100.0`, expected i64 at line 1 column 3");
  EXPECT_EQ(err("9223372036854775808", i64),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(err("-1", u64), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(err("4294967296", u32), "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(err("\"7\"", i64), "invalid type: string \"7\", expected i64 at line 1 column 3");
  EXPECT_EQ(err("-9223372036854775808", i64), "ok");
}

// There is no text behind a parsed value, so its errors end without a line and column.
TEST(JsonRead, AlreadyParsedValuesCarryNoPosition) {
  auto r = read_value(nlohmann::json(5), [](In& in) { in.string(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace tw::json
