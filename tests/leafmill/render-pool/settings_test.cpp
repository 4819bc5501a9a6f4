// Interpreter settings made from the options, warning codes, and name folding.
#include <gtest/gtest.h>

#include "leafmill/raster/interpreter_settings.hpp"

namespace {

using leafmill::RenderOptions;

// The default limit is 2 to the power of 30, and a value set in the options replaces it unchanged,
// even one as small as 10.
TEST(InterpreterSettingsFromOptions, LimitsFlagsAndLists) {
    RenderOptions options;
    EXPECT_EQ(leafmill::make_interpreter_settings(options).decode_limit, 1073741824u);
    options.decode_limit = 10;
    EXPECT_EQ(leafmill::make_interpreter_settings(options).decode_limit, 10u);

    struct Case {
        bool flag_2, flag_3_off;
        bool expected[4];
    };
    // All four combinations are listed. The first flag stays true and the fourth false, the second
    // follows flag_2, and the third is the inverse of flag_3_off.
    for (const Case c : {Case{false, false, {true, false, true, false}}, Case{true, false, {true, true, true, false}},
                         Case{false, true, {true, false, false, false}}, Case{true, true, {true, true, false, false}}}) {
        options.context_flag_2 = c.flag_2;
        options.context_flag_3_off = c.flag_3_off;
        const auto settings = leafmill::make_interpreter_settings(options);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(settings.context_flags[i], c.expected[i]) << "flag " << i + 1;
    }

    options.first_list = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a"});
    options.third_list = std::make_shared<const std::vector<std::string>>();
    const auto settings = leafmill::make_interpreter_settings(options);
    // Shared pointers compare by address, so equal contents in a new vector would fail here. The
    // empty third list must also stay a list and not become null.
    EXPECT_EQ(settings.first_list, options.first_list);  // shared, not copied
    EXPECT_EQ(settings.third_list, options.third_list);
    EXPECT_FALSE(settings.cancel_flag);
}

TEST(WarningCodes, FirstOccurrenceOrderWithoutRepeats) {
    auto list = std::make_shared<leafmill::WarningList>();
    const auto settings = leafmill::collect_warnings_into(leafmill::make_interpreter_settings({}), list);
    // Six different kinds leave three codes, so codes are not the kinds themselves; below, kind 4
    // is read back as code 2.
    for (const std::uint8_t kind : {5, 2, 5, 0, 3, 1, 6}) (*settings.warning_sink)(kind, "details");
    EXPECT_EQ(list->take(), (std::vector<std::uint8_t>{3, 0, 1}));
    // Taking the codes empties the list, and the same sink can go on filling it.
    EXPECT_TRUE(list->take().empty());
    (*settings.warning_sink)(4, "");
    EXPECT_EQ(list->take(), (std::vector<std::uint8_t>{2}));
}

TEST(FoldNameKey, Table) {
    // Everything up to the last plus sign goes, then only ASCII letters and digits stay, in lower
    // case. The two bytes of the accented letter vanish instead of becoming an e.
    const std::pair<const char*, const char*> cases[] = {
        {"ABCDEF+Times-BoldItalic", "timesbolditalic"},
        {"Arial,Bold", "arialbold"},
        {"MS Gothic", "msgothic"},
        {"A+B+Helvetica", "helvetica"},
        {"Caf\xc3\xa9 Sans", "cafsans"},
        {"ABC+", ""},
        {"Font_2 (x)", "font2x"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(leafmill::fold_name_key(name), key) << name;
}

TEST(FindByFoldedName, FirstNameThenJoinedNames) {
    const leafmill::NamePair entries[] = {{"Times", "Roman"}, {"Arial", "Bold"}, {"Arial-Bold", ""}};
    // Entry 1 matches by its joined names and entry 2 by its first name alone. The answer 1 shows
    // that both forms are tried on one entry before moving to the next.
    EXPECT_EQ(leafmill::find_by_folded_name(entries, "arialbold"), 1u);
    EXPECT_EQ(leafmill::find_by_folded_name(entries, "times"), 0u);
    EXPECT_EQ(leafmill::find_by_folded_name(entries, "timesroman"), 0u);
    EXPECT_EQ(leafmill::find_by_folded_name(entries, "courier"), std::nullopt);
    EXPECT_EQ(leafmill::find_by_folded_name({}, "times"), std::nullopt);
}

}  // namespace
