// Layers: default visibility, radio-button groups and the order tree.
#include <gtest/gtest.h>

#include "inspect/optional_content.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

// Groups 10, 11, 12 (named L10, L11; 12 unnamed) and `properties` as the catalog's OCProperties.
InspectionReport layers_of(const std::string& properties, const std::function<void(PdfBuilder&)>& more = {}) {
    // The properties go into the catalog, which is object 1; that is why f.dict(1) is what
    // read_optional_content gets below.
    auto b = pages_file(1, "/OCProperties " + properties);
    b.object(10, "<< /Type /OCG /Name (L10) >>");
    b.object(11, "<< /Type /OCG /Name (L11) >>");
    b.object(12, "<< /Type /OCG >>");
    // Extra objects have to be added before the fixture is made from the builder, or the
    // properties would refer to objects the file lacks.
    if (more) more(b);
    auto f = LookupFixture::of(b);
    InspectionReport report;
    read_optional_content(f.lookup, f.dict(1), report);
    return report;
}

// Joins the layers in report order, so a comparison checks order, names and states at once:
// "L10=on,L11=off". A report without layers gives an empty string.
std::string visibility(const InspectionReport& report) {
    std::string out;
    for (const auto& layer : report.layers)
        out += fmt::format("{}{}={}", out.empty() ? "" : ",", layer.name, layer.visible ? "on" : "off");
    return out;
}

TEST(OptionalContent, Visibility) {
    struct Case {
        std::string properties;
        std::string expected;
    };
    // Each usage entry lists one group: view_on lists group 20, whose ViewState is ON, and
    // view_off lists group 21, whose ViewState is OFF. The state comes from the group, not from
    // the entry.
    const std::string view_on = "<< /Event /View /Category [/View] /OCGs [20 0 R] >>";
    const std::string view_off = "<< /Event /View /Category [/View] /OCGs [21 0 R] >>";
    // The expectations fix an order of precedence: /BaseState first, then /ON, then /OFF (group 10
    // in both lists ends off), then a matching usage entry, which turns group 20 on although /OFF
    // lists it. A repeated group gives one layer, a direct dictionary or a number gives none, and
    // an unnamed group is called "Layer". The /Print event changes nothing, and neither does /View
    // as the 17th category name, after the sixteen from /a to /p.
    const Case cases[] = {
        {"<< /OCGs [10 0 R 11 0 R 10 0 R] /D << /OFF [11 0 R] >> >>", "L10=on,L11=off"},
        {"<< /OCGs [10 0 R 11 0 R] /D << /BaseState /OFF /ON [10 0 R] /OFF [10 0 R] >> >>", "L10=off,L11=off"},
        {"<< /OCGs [10 0 R 11 0 R] /D << /BaseState /OFF /ON [11 0 R] >> >>", "L10=off,L11=on"},
        {"<< /OCGs [10 0 R 11 0 R] /D << /BaseState /Unchanged >> >>", "L10=on,L11=on"},
        {"<< /OCGs [12 0 R << /Name (direct) >> 5] >>", "Layer=on"},
        {"<< /OCGs [20 0 R] /D << /OFF [20 0 R] /AS [" + view_on + "] >> >>", "V20=on"},
        {"<< /OCGs [20 0 R] /D << /OFF [20 0 R] /AS [" + view_on + " << /Event /View /Category [/View] /OCGs [20 0 R] >>] >> >>",
         "V20=on"},
        {"<< /OCGs [21 0 R] /D << /AS [" + view_off + "] >> >>", "V21=off"},
        {"<< /OCGs [21 0 R 20 0 R] /D << /ON [21 0 R] /AS [" + view_off + " 5 " + view_on + "] >> >>", "V21=off,V20=on"},
        {"<< /OCGs [22 0 R] /D << /AS [<< /Event /View /Category [/View] /OCGs [20 0 R 22 0 R] >> "
         "<< /Event /View /Category [/View] /OCGs [22 0 R] >>] >> >>",
         "V22=on"},
        {"<< /OCGs [20 0 R] /D << /OFF [20 0 R] /AS [<< /Event /Print /Category [/View] /OCGs [20 0 R] >>] >> >>", "V20=off"},
        {"<< /OCGs [20 0 R] /D << /OFF [20 0 R] /AS [<< /Event /View /Category [/a /b /c /d /e /f /g /h /i /j /k /l /m /n /o /p /View] "
         "/OCGs [20 0 R] >>] >> >>",
         "V20=off"},
        {"<< /OCGs 5 >>", ""},
    };
    for (const auto& c : cases) {
        // Groups 20 to 22 exist in each case, but become layers just where the case's /OCGs lists
        // them.
        const auto report = layers_of(c.properties, [](PdfBuilder& b) {
            b.object(20, "<< /Name (V20) /Usage << /View << /ViewState /ON >> >> >>");
            b.object(21, "<< /Name (V21) /Usage << /View << /ViewState /OFF >> >> >>");
            b.object(22, "<< /Name (V22) /Usage << /View << /ViewState /ON >> >> >>");
        });
        EXPECT_EQ(visibility(report), c.expected) << c.properties;
    }
}

TEST(OptionalContent, RadioButtonGroups) {
    // Two of the four entries survive: [3 0 R] has a single member and 7 is not an array, so [4 5
    // 6] moves up to index 1. The members need not be listed in /OCGs.
    auto report = layers_of("<< /OCGs [10 0 R] /D << /RBGroups [[1 0 R 2 0 R] [3 0 R] [4 0 R 5 0 R 6 0 R] 7] >> >>");
    ASSERT_EQ(report.layer_radio_groups.size(), 2u);
    EXPECT_EQ(report.layer_radio_groups[1], (std::vector<ObjectId>{{4, 0}, {5, 0}, {6, 0}}));
    // 4096 references in all: a group that passes the bound is cut and ends the list.
    std::string big = "[";
    // With 4095 references used, one is left for the three of the next group. Cut to one member,
    // that group is not reported, just like [3 0 R] above, and [4 0 R 5 0 R] after it is not read.
    for (int i = 0; i < 4095; ++i) big += fmt::format("{} 0 R ", 100 + i);
    big += "]";
    report = layers_of("<< /D << /RBGroups [" + big + " [1 0 R 2 0 R 3 0 R] [4 0 R 5 0 R]] >> >>");
    ASSERT_EQ(report.layer_radio_groups.size(), 1u);
    EXPECT_EQ(report.layer_radio_groups[0].size(), 4095u);
    // Position 1 is just behind the opening bracket, so the two references join the same group:
    // 4095 + 2 = 4097.
    big.insert(1, "1 0 R 2 0 R ");  // 4097 references: cut at 4096.
    report = layers_of("<< /D << /RBGroups [" + big + " [1 0 R 2 0 R]] >> >>");
    ASSERT_EQ(report.layer_radio_groups.size(), 1u);
    EXPECT_EQ(report.layer_radio_groups[0].size(), 4096u);
}

// Writes a group as "#index@depth" and a label as "text@depth". The index is the group's position
// in the layers, so with /OCGs [10 11 12] object 11 is #1.
std::string order_text(const InspectionReport& report) {
    std::string out;
    for (const auto& e : report.layer_order) {
        if (!out.empty()) out += ",";
        // get_if gives null when the entry holds a label. The else branch then relies on the item
        // being a string, since std::get throws for any other alternative.
        if (const auto* index = std::get_if<std::uint64_t>(&e.item)) out += fmt::format("#{}@{}", *index, e.depth);
        else out += fmt::format("{}@{}", std::get<std::string>(e.item), e.depth);
    }
    return out;
}

TEST(OptionalContent, Order) {
    struct Case {
        std::string order;
        std::string expected;
    };
    // A string that opens a nested array is its label and sits one level above the members:
    // Maps@0, then #1@1. A name in that place is no label. An array reached twice through object
    // 30 is read once, while the string in object 31 may label two branches. Unknown references,
    // numbers and a stray string in the top array are passed over.
    const Case cases[] = {
        {"[10 0 R 11 0 R]", "#0@0,#1@0"},
        {"[10 0 R [(Maps) 11 0 R 12 0 R] [12 0 R]]", "#0@0,Maps@0,#1@1,#2@1,#2@1"},
        {"[30 0 R 30 0 R]", "#0@1"},
        {"[[/Name 10 0 R]]", "#0@1"},
        {"[[31 0 R 10 0 R] [31 0 R 11 0 R]]", "Shared@0,#0@1,Shared@0,#1@1"},
        {"[99 0 R 5 (x) 11 0 R]", "#1@0"},
        {"32 0 R", "#0@0"},
    };
    for (const auto& c : cases) {
        const auto report = layers_of("<< /OCGs [10 0 R 11 0 R 12 0 R] /D << /Order " + c.order + " >> >>", [](PdfBuilder& b) {
            b.object(30, "[10 0 R]");
            b.object(31, "(Shared)");
            // Object 32 lists itself, so this case ends only if the array being read is not
            // entered again.
            b.object(32, "[10 0 R 32 0 R]");
        });
        EXPECT_EQ(order_text(report), c.expected) << c.order;
    }
}

TEST(OptionalContent, OrderBounds) {
    // 40 levels of nesting: entries for depths 0 to 32 only.
    std::string nested = "10 0 R";
    // The /Order array wraps the result once more, so the outermost reference is at depth 1 and
    // the innermost ones are at depth 40. Each reference comes before its nested array, which
    // makes the last entry the deepest one read.
    for (int i = 0; i < 40; ++i) nested = "[10 0 R " + nested + "]";
    auto report = layers_of("<< /OCGs [10 0 R] /D << /Order [" + nested + "] >> >>");
    ASSERT_FALSE(report.layer_order.empty());
    EXPECT_EQ(report.layer_order.back().depth, 32u);
    // 10,000 group references: exactly 4096 entries.
    std::string many;
    // The same group each time: repeated groups are not merged, so the entry bound is what stops
    // the list.
    for (int i = 0; i < 10'000; ++i) many += "10 0 R ";
    report = layers_of("<< /OCGs [10 0 R] /D << /Order [" + many + "] >> >>");
    EXPECT_EQ(report.layer_order.size(), 4096u);
    // A 300-character label keeps its first 256 characters.
    std::string label;
    // The two bytes are one character in UTF-8, so the label has 300 characters in 600 bytes.
    // Keeping 256 characters means 512 bytes; a cut at 256 bytes would keep just 128 characters.
    for (int i = 0; i < 300; ++i) label += "\xC3\xA9";
    report = layers_of("<< /OCGs [10 0 R] /D << /Order [[(" + label + ") 10 0 R]] >> >>");
    // One entry for the label and one for its group.
    ASSERT_EQ(report.layer_order.size(), 2u);
    EXPECT_EQ(std::get<std::string>(report.layer_order[0].item), label.substr(0, 512));
}

}  // namespace
}  // namespace leafmill::inspect::test
