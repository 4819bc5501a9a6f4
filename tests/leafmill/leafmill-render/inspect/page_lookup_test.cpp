// Page lookup, named destinations and destination views.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inspect/page_lookup.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

// Turns a destination into one line of text, so a table can compare page, view kind and operands
// together.
std::string dest_text(const std::optional<ResolvedDestination>& d) {
    if (!d) return "none";
    // The lambda names its return type because std::visit needs the same type for each view.
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // Writes "-" for an absent operand, which keeps it apart from a real 0.
            const auto opt = [](const std::optional<float>& f) { return f ? fmt::format("{}", *f) : std::string("-"); };
            std::string head = fmt::format("page {} ", d->page_index);
            if constexpr (std::is_same_v<T, ViewXyz>) return head + fmt::format("XYZ {} {} {}", opt(v.left), opt(v.top), opt(v.zoom));
            else if constexpr (std::is_same_v<T, ViewFit>) return head + "Fit";
            else if constexpr (std::is_same_v<T, ViewFitH>) return head + "FitH " + opt(v.top);
            else if constexpr (std::is_same_v<T, ViewFitV>) return head + "FitV " + opt(v.left);
            else if constexpr (std::is_same_v<T, ViewFitR>) return head + fmt::format("FitR {} {} {} {}", v.x0, v.y0, v.x1, v.y1);
            else return head + "Unspecified";
        },
        d->view);
}

class PageLookupTest : public testing::TestWithParam<Backend> {};

TEST_P(PageLookupTest, DestinationValues) {
    // Pages 3 and 4; object 20 holds the destination value of each case.
    struct Case {
        const char* value;
        const char* expected;
    };
    // Pages are objects 3 and 4, so 4 0 R is index 1. A plain number is used as the index without
    // a check against the page count: 5 is accepted in a file of two pages, -1 is not. A zoom of 0
    // means no zoom, like null. FitR corners are put in order, so 100 200 50 20 becomes 50 20 100
    // 200, and a missing corner makes the view Unspecified. FitBH and FitB are read as FitH and
    // Fit.
    const Case cases[] = {
        {"[4 0 R /XYZ null null 0]", "page 1 XYZ - - -"},
        {"[3 0 R /XYZ 10 20.5 1.5]", "page 0 XYZ 10 20.5 1.5"},
        {"[5 /FitR 100 200 50 20]", "page 5 FitR 50 20 100 200"},
        {"[5 /FitR 100 200 50]", "page 5 Unspecified"},
        {"[-1 /Fit]", "none"},
        {"[2]", "page 2 Unspecified"},
        {"[]", "none"},
        {"[7 0 R /Fit]", "none"},
        {"[3 0 R /FitBH 700]", "page 0 FitH 700"},
        {"[3 0 R /FitV]", "page 0 FitV -"},
        {"[3 0 R /Other 1 2]", "page 0 Unspecified"},
        {"<< /D [3 0 R /Fit] >>", "page 0 Fit"},
        {"(Chapter)", "page 1 Fit"},
        {"/Chapter", "page 1 Fit"},
        {"(Both)", "page 0 Fit"},
        {"(Unresolvable)", "none"},
        {"(OnlyInDests)", "page 1 Fit"},
        {"(Loop)", "none"},
        {"42", "none"},
    };
    for (const auto& c : cases) {
        // Both and Unresolvable are defined here and in the name tree of object 30, with different
        // results. The name tree decides: Both gives page 0, and Unresolvable gives none although
        // this entry would resolve.
        auto b = pages_file(2, "/Names << /Dests 30 0 R >> /Dests << /Both [4 0 R /Fit] /OnlyInDests [4 0 R /Fit] /Unresolvable [4 0 R /Fit] >>");
        b.object(20, c.value);
        // Loop names itself, so a name whose value is another name must not be followed without
        // end.
        b.object(30, "<< /Names [(Chapter) [4 0 R /Fit] (Both) [3 0 R /FitB] (Unresolvable) 99 0 R (Loop) (Loop)] >>");
        const auto f = LookupFixture::of(b, GetParam());
        ASSERT_TRUE(f.source);
        // Passes a reference to object 20 and not its value, so each case also covers following
        // the reference.
        std::string text = dest_text(resolve_destination(f.lookup, CompatObject(ObjectId{20, 0})));
        EXPECT_EQ(text, c.expected) << c.value;
    }
}

TEST_P(PageLookupTest, NameTreeShapes) {
    {
        // A kid listing its own parent is walked once; the first value of a name wins.
        auto b = pages_file(1, "/Names << /Dests 30 0 R >>");
        b.object(30, "<< /Names [(A) [0 /Fit]] /Kids [31 0 R] >>");
        // The kid lists itself as well as its parent. Its A loses to the parent's because a node's
        // own names are read before those of its kids, which leaves two names, A and B.
        b.object(31, "<< /Names [(A) [1 /Fit] (B) [2 /Fit]] /Kids [30 0 R 31 0 R] >>");
        const auto f = LookupFixture::of(b, GetParam());
        ASSERT_TRUE(f.source);
        EXPECT_EQ(f.lookup.named_destinations.size(), 2u);
        EXPECT_EQ(dest_text(resolve_destination(f.lookup, CompatObject(CompatString{weft::to_bytes("A")}))), "page 0 Fit");
    }
    {
        // 40 levels: the names of depths 0 to 32 are read.
        auto b = pages_file(1, "/Names << /Dests 100 0 R >>");
        // Object 100 + d sits at depth d and defines the name Nd, so the name at the bound is N32
        // and the total is 33.
        for (std::uint32_t d = 0; d < 40; ++d)
            b.object(100 + d, d + 1 < 40 ? fmt::format("<< /Names [(N{}) [0 /Fit]] /Kids [{} 0 R] >>", d, 101 + d)
                                         : fmt::format("<< /Names [(N{}) [0 /Fit]] >>", d));
        const auto f = LookupFixture::of(b, GetParam());
        ASSERT_TRUE(f.source);
        EXPECT_EQ(f.lookup.named_destinations.size(), 33u);
        EXPECT_TRUE(f.lookup.named_destinations.contains("N32"));
        EXPECT_FALSE(f.lookup.named_destinations.contains("N33"));
    }
}

TEST_P(PageLookupTest, KeyBudgetSkipsKeysThatDoNotFit) {
    // 16 MiB less 10 bytes of key, then a key of 11 bytes (skipped), then one of 10 (kept).
    const std::string huge(16'777'216 - 10, 'k');
    auto b = pages_file(1, "/Names << /Dests 30 0 R >>");
    // The long key leaves 10 bytes. The 11-byte key is passed over without ending the walk, the
    // 10-byte key uses up the rest, and then even the single byte of x is too much.
    b.object(30, fmt::format("<< /Names [({}) [0 /Fit] (elevenbytes) [0 /Fit] (ten__bytes) [0 /Fit] (x) [0 /Fit]] >>", huge));
    const auto f = LookupFixture::of(b, GetParam());
    ASSERT_TRUE(f.source);
    EXPECT_TRUE(f.lookup.named_destinations.contains(huge));
    EXPECT_FALSE(f.lookup.named_destinations.contains("elevenbytes"));
    EXPECT_TRUE(f.lookup.named_destinations.contains("ten__bytes"));
    EXPECT_FALSE(f.lookup.named_destinations.contains("x"));
}

// A plain test without backends, since parse_destination_view works on values and reads no file.
TEST(DestinationView, NonFiniteOperands) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // A rectangle needs all four numbers, so one infinite corner discards the view. XYZ below
    // drops unusable operands one by one: NaN as left and a negative zoom go, top stays.
    const auto fitr = parse_destination_view("FitR", {1.0f, 2.0f, inf, 4.0f});
    EXPECT_TRUE(std::holds_alternative<ViewUnspecified>(fitr));
    const auto xyz = parse_destination_view("XYZ", {nan, 5.0f, -1.0f});
    ASSERT_TRUE(std::holds_alternative<ViewXyz>(xyz));
    EXPECT_FALSE(std::get<ViewXyz>(xyz).left);
    EXPECT_EQ(std::get<ViewXyz>(xyz).top, 5.0f);
    EXPECT_FALSE(std::get<ViewXyz>(xyz).zoom);
    EXPECT_TRUE(std::holds_alternative<ViewUnspecified>(parse_destination_view(std::nullopt, {})));
    // View names are case-sensitive, so "fit" is not Fit.
    EXPECT_TRUE(std::holds_alternative<ViewUnspecified>(parse_destination_view("fit", {})));
}

INSTANTIATE_TEST_SUITE_P(Backends, PageLookupTest, testing::Values(Backend::Reader, Backend::Compat), backend_name);

}  // namespace
}  // namespace leafmill::inspect::test
