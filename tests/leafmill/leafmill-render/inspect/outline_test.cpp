// The outline walk: tree shape, bounds, cycles, targets, styles and the title budget.
#include <gtest/gtest.h>

#include "inspect/outline.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

// Holds copies of the two report fields the tests check, so they outlive the fixture and the
// report that outline_of builds.
struct Outlined {
    std::vector<OutlineItem> roots;
    bool truncated = false;
};

// A file of 3 pages (objects 3 to 5) whose catalog's outline root is object 10; `objects` adds
// the items.
Outlined outline_of(const std::function<void(PdfBuilder&)>& objects, std::uint64_t title_budget = kMaxLookupTextBytes,
                    Backend backend = Backend::Reader) {
    auto b = pages_file(3, "/Outlines 10 0 R");
    objects(b);
    auto f = LookupFixture::of(b, backend);
    // Set after the fixture is built, so the walk starts with exactly this many bytes for titles.
    f.lookup.text_budget = title_budget;
    InspectionReport report;
    // A separate budget that read_outline takes by reference. It starts at its full size here, so
    // title_budget is the one limit a test varies.
    std::uint64_t budget = kMaxInspectionTextBytes;
    read_outline(f.lookup, f.dict(1), report, budget);
    return {report.outline, report.outline_truncated};
}

// "title(children)" per item, siblings joined with ",".
std::string shape(const std::vector<OutlineItem>& items) {
    // Calls itself for the children, so A with children A1 and A2 followed by B reads
    // "A(A1,A2),B". An item without a title still leaves its comma, which lets a test count items
    // whose titles were dropped.
    std::string out;
    for (const auto& item : items) {
        // Compares addresses to find the first sibling. This needs the loop to bind by reference;
        // a copy would never match.
        if (&item != &items.front()) out += ",";
        out += item.title;
        if (!item.children.empty()) out += fmt::format("({})", shape(item.children));
    }
    return out;
}

// Items 20, 21, ... of one sibling chain under object 10, with the given extra entries each.
void chain(PdfBuilder& b, const std::vector<std::string>& items) {
    // Items take the numbers from 20 up, so a caller that also defines object 30 or 31 must pass
    // at most ten items.
    b.object(10, "<< /First 20 0 R >>");
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The last item gets no /Next, which leaves a caller free to put its own there, as the
        // cycle case does. In any other item that would be a second /Next key.
        const std::string next = i + 1 < items.size() ? fmt::format("/Next {} 0 R", 21 + i) : "";
        b.object(20 + i, fmt::format("<< {} {} >>", items[i], next));
    }
}

TEST(Outline, TreeShapeAndCycles) {
    struct Case {
        const char* name;
        std::function<void(PdfBuilder&)> objects;
        std::string shape;
    };
    // An item is taken once in the whole tree, not once per branch: a /Next back to A ends the
    // chain, and the child shared by A and B appears under A alone. A first item may be a direct
    // dictionary, and a string in place of an item ends its chain.
    const Case cases[] = {
        {"nested", [](PdfBuilder& b) {
             chain(b, {"/Title (A) /First 30 0 R", "/Title (B)"});
             b.object(30, "<< /Title (A1) /Next 31 0 R /First 40 0 R >>");
             b.object(31, "<< /Title (A2) >>");
             b.object(40, "<< /Title (A1a) >>");
         }, "A(A1(A1a),A2),B"},
        {"next back to the first", [](PdfBuilder& b) {
             // Object 20 is A, so C closes the loop.
             chain(b, {"/Title (A)", "/Title (B)", "/Title (C) /Next 20 0 R"});
         }, "A,B,C"},
        {"a shared child", [](PdfBuilder& b) {
             chain(b, {"/Title (A) /First 30 0 R", "/Title (B) /First 30 0 R"});
             b.object(30, "<< /Title (K) >>");
         }, "A(K),B"},
        {"a direct item and a non-dictionary", [](PdfBuilder& b) {
             b.object(10, "<< /First << /Title (D) /Next 20 0 R >> >>");
             b.object(20, "<< /Title (E) /Next 21 0 R >>");
             b.object(21, "(text)");
         }, "D,E"},
        {"no First", [](PdfBuilder& b) { b.object(10, "<< /Count 3 >>"); }, ""},
    };
    for (const auto& c : cases) {
        for (const auto backend : {Backend::Reader, Backend::Compat}) {
            const auto got = outline_of(c.objects, kMaxLookupTextBytes, backend);
            EXPECT_EQ(shape(got.roots), c.shape) << c.name;
            // Cycles, shared children and malformed items end a chain without counting as
            // truncation; the flag is for the bounds tested below.
            EXPECT_FALSE(got.truncated) << c.name;
        }
    }
}

TEST(Outline, ItemAndLevelBounds) {
    // One item over the bound. The next check has exactly 10,000 and must leave the flag unset, so
    // the flag means that an item was really left out.
    const auto wide = outline_of([](PdfBuilder& b) { chain(b, std::vector<std::string>(10'001, "/Title (x)")); });
    EXPECT_EQ(wide.roots.size(), 10'000u);
    EXPECT_TRUE(wide.truncated);
    const auto exact = outline_of([](PdfBuilder& b) { chain(b, std::vector<std::string>(10'000, "/Title (x)")); });
    EXPECT_EQ(exact.roots.size(), 10'000u);
    EXPECT_FALSE(exact.truncated);

    // 40 items, each the only child of the one before.
    const auto deep = outline_of([](PdfBuilder& b) {
        // Built by hand because chain links siblings, while here each item has to hang below the
        // one before through /First.
        b.object(10, "<< /First 20 0 R >>");
        for (int i = 0; i < 40; ++i)
            b.object(20 + i, fmt::format("<< /Title ({}) {} >>", i + 1, i + 1 < 40 ? fmt::format("/First {} 0 R", 21 + i) : ""));
    });
    EXPECT_TRUE(deep.truncated);
    int levels = 0;
    const OutlineItem* item = deep.roots.empty() ? nullptr : &deep.roots[0];
    // Follows the first child down and counts items. The 40 items would give 40; the expected 33
    // are depths 0 to 32.
    for (; item; item = item->children.empty() ? nullptr : &item->children[0]) ++levels;
    EXPECT_EQ(levels, 33);
}

TEST(Outline, Styles) {
    struct Case {
        const char* entries;
        std::optional<std::array<float, 3>> color;
        bool open, italic, bold;
    };
    // Bit 1 of /F is italic and bit 2 is bold; higher bits are ignored, so 258 = 256 + 2 is bold
    // alone, and the real number 2.0 sets nothing. An item is open for a positive direct /Count,
    // while a reference to 2 leaves it closed, although /F follows the same reference. A colour
    // needs exactly three numbers, which are clamped to 0 to 1: [1.5 0.5 -1] becomes 1, 0.5, 0.
    // Black is reported as no colour.
    const Case cases[] = {
        {"/Count 2 /F 3", std::nullopt, true, true, true},
        {"/Count -3 /F 1", std::nullopt, false, true, false},
        {"/Count 0 /F 2.0", std::nullopt, false, false, false},
        {"/Count 30 0 R /F 30 0 R", std::nullopt, false, false, true},
        {"/F 258", std::nullopt, false, false, true},
        {"/C [0 0 0]", std::nullopt, false, false, false},
        {"/C [1.5 0.5 -1]", std::array<float, 3>{1, 0.5f, 0}, false, false, false},
        {"/C [1 0 0 1]", std::nullopt, false, false, false},
        {"/C [1 0]", std::nullopt, false, false, false},
        {"/C [1 /Red 0]", std::nullopt, false, false, false},
        {"/C [30 0 R 0 1]", std::array<float, 3>{1, 0, 1}, false, false, false},
        {"/C 31 0 R", std::array<float, 3>{0, 0, 0.25f}, false, false, false},
    };
    for (const auto& c : cases) {
        const auto got = outline_of([&](PdfBuilder& b) {
            chain(b, {std::string("/Title (x) ") + c.entries});
            // Used as a /Count, as flags and as a colour component, where 2 is clamped to 1.
            b.object(30, "2");
            b.object(31, "[0 0 0.25]");
        });
        ASSERT_EQ(got.roots.size(), 1u) << c.entries;
        const auto& item = got.roots[0];
        EXPECT_EQ(item.color.has_value(), c.color.has_value()) << c.entries;
        // A colour on one side only has already failed the check above; this guard keeps the
        // comparison from reading an empty optional.
        if (item.color && c.color) {
            EXPECT_EQ((std::array<float, 3>{item.color->red, item.color->green, item.color->blue}), *c.color) << c.entries;
        }
        EXPECT_EQ(item.open, c.open) << c.entries;
        EXPECT_EQ(item.italic, c.italic) << c.entries;
        EXPECT_EQ(item.bold, c.bold) << c.entries;
    }
}

TEST(Outline, Targets) {
    struct Case {
        const char* entries;
        std::optional<std::uint64_t> page;
        std::string action;  // the action's kind, empty when none
    };
    // The pages are objects 3 to 5, so [4 0 R /Fit] is page index 1. A /Dest that resolves wins
    // over /A, and the action is then not reported; a /Dest to the absent object 99 falls back to
    // /A. An action with /D but no /S counts as a GoTo. A GoTo that leads nowhere leaves neither a
    // page nor an action.
    const Case cases[] = {
        {"/Dest [4 0 R /Fit]", 1, ""},
        {"/Dest [99 0 R /Fit] /A << /S /GoTo /D [5 0 R /Fit] >>", 2, ""},
        {"/Dest [3 0 R /Fit] /A << /S /URI /URI (http://x) >>", 0, ""},
        {"/A << /S /URI /URI (http://example.org/) >>", std::nullopt, "uri"},
        {"/A << /D [5 0 R /XYZ 0 0 0] >>", 2, ""},
        {"/A << /S /GoTo /D [99 0 R /Fit] >>", std::nullopt, ""},
        {"/A << /S /JavaScript /JS (1) >>", std::nullopt, "other"},
        {"/A 30 0 R", 1, ""},
        {"/Dest 31 0 R", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto got = outline_of([&](PdfBuilder& b) {
            chain(b, {std::string("/Title (x) ") + c.entries});
            b.object(30, "<< /S /GoTo /D [4 0 R /Fit] >>");
            // A name that no destination table defines, so the item keeps its place in the outline
            // without a target.
            b.object(31, "(nowhere)");
        });
        ASSERT_EQ(got.roots.size(), 1u) << c.entries;
        const auto& item = got.roots[0];
        EXPECT_EQ(item.destination ? std::optional(item.destination->page_index) : std::nullopt, c.page) << c.entries;
        std::string action;
        // Tells a URI action from the rest; the JavaScript case needs no more than "other".
        if (item.action) action = std::holds_alternative<ActionUri>(*item.action) ? "uri" : "other";
        EXPECT_EQ(action, c.action) << c.entries;
    }
}

TEST(Outline, TitlesDrawOnTheLookupBudget) {
    // The raw lengths are 4, 6 and 5 bytes. The budget is charged with these and not with the
    // decoded text: of 5 bytes one is left after "abcd", enough for the trimmed "z", yet that
    // title is still expected to be empty.
    const auto objects = [](PdfBuilder& b) { chain(b, {"/Title (abcd)", "/Title <FEFF00410042>", "/Title (  z  )"}); };
    EXPECT_EQ(shape(outline_of(objects).roots), "abcd,AB,z");
    // 4 bytes fit; the UTF-16 title (6 raw bytes) then does not, the last one (5 bytes) neither.
    EXPECT_EQ(shape(outline_of(objects, 5).roots), "abcd,,");
    // A title that does not fit is dropped whole, not shortened to the bytes left. The two commas
    // show that all three items remain.
    EXPECT_EQ(shape(outline_of(objects, 3).roots), ",,");
}

}  // namespace
}  // namespace leafmill::inspect::test
