// The order and contents of device callbacks for marked content, clips, paths, images and text.
#include <gtest/gtest.h>

#include "interp_test_support.hpp"

namespace weft::test {
namespace {

using Ops = std::vector<std::string>;

// Entries only, without the dictionary around them, so that tests can join them with others before
// resources() adds the brackets.
constexpr std::string_view kHelvetica = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";

std::string resources(std::string_view entries) { return "/Resources << " + std::string(entries) + " >>"; }

TEST(Callbacks, MarkedContentAroundFormsKeepsItsOrderAndMcids) {
    auto source = one_page("/P <</MCID 3>> BDC /Fm1 Do EMC", resources("/XObject << /Fm1 5 0 R >>"));
    source.add_stream(5, "<< /Subtype /Form /BBox [0 0 10 10] >>", "/Span <</MCID 4.7>> BDC EMC");
    const auto result = trace_page(source);
    // The form's bounding box is a clip of its own. It opens inside the page's marked content and
    // closes before that ends, with the form's own marks between push and pop.
    EXPECT_EQ(result.ops(), (Ops{"begin_mc", "clip_push", "begin_mc", "end_mc", "clip_pop", "end_mc"}));
    EXPECT_EQ(result.lines[0]["tag"], "P");
    EXPECT_EQ(result.lines[0]["mcid"], 3);
    // Boxes are in page space, where y runs down from the top of a page 100 units high, so the
    // form's y range 0 to 10 becomes 90 to 100.
    EXPECT_EQ(result.lines[1]["bbox"], nlohmann::json::parse("[0,90,10,100]"));
    EXPECT_EQ(result.lines[2]["mcid"], 4);  // a real MCID is cut to its integer
}

TEST(Callbacks, AnnotationAppearancesRunAfterThePageInsideOpenMarkedContent) {
    // The marked content is left open on purpose: the annotation then runs inside it, and no
    // end_mc is made up for it when the page content ends.
    auto source = one_page("/Artifact BMC 0 0 5 5 re f", "/Annots [6 0 R]");
    source.add(6, "<< /Type /Annot /Subtype /FreeText /Rect [100 0 120 20] /AP << /N 7 0 R >> >>");
    source.add_stream(7, "<< /Subtype /Form /BBox [0 0 10 10] >>", "/Tx BMC 0 0 10 10 re f EMC");
    source.add(8, "<< /Type /Annot /Subtype /Square /F 2 /Rect [0 0 9 9] /AP << /N 7 0 R >> >>");  // hidden, not listed
    const auto result = trace_page(source);
    // The only end_mc belongs to the /Tx mark of the appearance.
    EXPECT_EQ(result.ops(), (Ops{"begin_mc", "path", "clip_push", "begin_mc", "path", "end_mc", "clip_pop"}));
    // The appearance's box [0 0 10 10] is scaled onto the rectangle [100 0 120 20].
    EXPECT_EQ(result.lines[2]["bbox"], nlohmann::json::parse("[100,80,120,100]"));
    // The fill covers the whole appearance box, so it must give the same bounds as the clip: 10
    // units doubled to 20 and moved right by 100.
    EXPECT_EQ(result.lines[4]["bbox"], nlohmann::json::parse("[100,80,120,100]"));
}

TEST(Callbacks, AnnotationChoiceAndHighlightsWithoutAppearance) {
    auto source = one_page("", "/Annots [6 0 R 8 0 R 9 0 R]");
    source.add_stream(7, "<< /Subtype /Form /BBox [0 0 10 10] >>", "0 0 10 10 re f");
    // The flags value 36 is 32 for NoView plus 4 for Print. This square and the next share one
    // appearance stream and differ in flags and rectangle, so the bounds tell which was drawn.
    source.add(6, "<< /Type /Annot /Subtype /Square /F 36 /Rect [0 0 10 10] /AP << /N 7 0 R >> >>");  // NoView, Print
    source.add(8, "<< /Type /Annot /Subtype /Square /F 0 /Rect [20 0 30 10] /AP << /N 7 0 R >> >>");  // not Print
    // A highlight without an appearance: quadrilaterals in Z order (upper left, upper right, lower left, lower right).
    source.add(9, "<< /Type /Annot /Subtype /Highlight /F 4 /Rect [40 0 60 10] /QuadPoints [40 10 60 10 40 0 60 0] >>");
    const struct {
        bool print_rules;
        bool draw_missing;
        Ops ops;
    } cases[] = {
        {false, true, {"clip_push", "path", "clip_pop", "path"}},
        {true, true, {"clip_push", "path", "clip_pop", "path"}},
        {false, false, {"clip_push", "path", "clip_pop"}},
    };
    for (const auto& c : cases) {
        InterpreterSettings settings;
        // Flag index 1 selects the print rules and index 2 draws highlights that have no
        // appearance.
        settings.context_flags[1] = c.print_rules;
        settings.context_flags[2] = c.draw_missing;
        const auto result = trace_page(source, settings);
        // One of the two squares is drawn under either rule, so the calls look the same; only the
        // box checked below tells them apart.
        EXPECT_EQ(result.ops(), c.ops) << c.print_rules << c.draw_missing;
        // A failed expectation does not end the test, so this keeps the indexing below from
        // running past a shorter list.
        if (result.ops() != c.ops) continue;
        // Screen rules show the annotation without NoView, print rules the one with Print.
        EXPECT_EQ(result.lines[0]["bbox"], nlohmann::json::parse(c.print_rules ? "[0,90,10,100]" : "[20,90,30,100]"));
        if (c.draw_missing) {
            // The highlight comes last and as a bare path: without an appearance there is no box
            // to clip to.
            EXPECT_EQ(result.lines[3]["bbox"], nlohmann::json::parse("[40,90,60,100]"));
        }
    }
}

TEST(Callbacks, MarkedContentOperands) {
    // The MCID is cut toward zero, so -2.9 gives -2. The value 4294967296 is 2 to the power of 32
    // and gives none, yet the mark itself is still reported, as it is for a name or a number in
    // place of the dictionary.
    const struct {
        const char* content;
        Ops ops;
        nlohmann::json mcid;
    } cases[] = {
        {"(x) BMC EMC", {"end_mc"}, nullptr},                       // tag not a name: no begin, EMC still ends
        {"/P /MC0 BDC EMC", {"begin_mc", "end_mc"}, nullptr},        // a named property list gives no MCID
        {"/P <</MCID 7>> BDC EMC", {"begin_mc", "end_mc"}, 7},
        {"/P <</MCID -2.9>> BDC EMC", {"begin_mc", "end_mc"}, -2},
        {"/P <</MCID 4294967296>> BDC EMC", {"begin_mc", "end_mc"}, nullptr},
        {"/P <</MCID /Five>> BDC EMC", {"begin_mc", "end_mc"}, nullptr},
        {"/P 12 BDC EMC", {"begin_mc", "end_mc"}, nullptr},
        {"EMC EMC", {"end_mc", "end_mc"}, nullptr},
    };
    for (const auto& c : cases) {
        // The named list does hold an MCID of 5, so a null result for /MC0 means that the value is
        // not taken from there, not that it was absent.
        auto source = one_page(c.content, resources("/Properties << /MC0 << /MCID 5 >> >>"));
        const auto result = trace_page(source);
        EXPECT_EQ(result.ops(), c.ops) << c.content;
        // Two lines alone are not enough, since a pair of unmatched EMC operators also gives two
        // and neither carries an MCID.
        if (result.lines.size() == 2 && c.ops[0] == "begin_mc") {
            EXPECT_EQ(result.lines[0]["mcid"], c.mcid) << c.content;
        }
        // Bad operands and unmatched EMC operators are passed over without a warning.
        EXPECT_TRUE(result.warnings.empty()) << c.content;
    }
}

TEST(Callbacks, ClipsArePoppedWhenTheirStateIsRestored) {
    // A pop comes at the Q that restores the state the clip was set in, one for each clip of that
    // state. In the third case the inner Q pops before the path, although the outer q is still
    // open.
    const struct {
        const char* content;
        Ops ops;
    } cases[] = {
        {"q 0 0 50 50 re W n Q", {"clip_push", "clip_pop"}},
        {"q 0 0 50 50 re W n 0 0 20 20 re W* n Q", {"clip_push", "clip_push", "clip_pop", "clip_pop"}},
        {"q q 0 0 50 50 re W n Q 0 0 1 1 re f Q", {"clip_push", "clip_pop", "path"}},
        {"q -10 -10 500 500 re W n Q", {}},  // cannot narrow the clip: neither pushed nor popped
        {"Q Q 0 0 50 50 re W n", {"clip_push", "clip_pop"}},  // Q without q does nothing; the clip ends with the content
    };
    for (const auto& c : cases) EXPECT_EQ(trace_page(one_page(c.content)).ops(), c.ops) << c.content;
}

TEST(Callbacks, FormClipWrapsItsContentAndItsUnmatchedRestoreDoesNothing) {
    auto source = one_page("q 0 0 50 50 re W n /Fm1 Do 0 0 1 1 re f Q", resources("/XObject << /Fm1 5 0 R >>"));
    // The leading Q has no q inside the form, so it must not undo the page's q and its clip. The q
    // after it is never closed, and its clip is popped when the form ends, before the clip of the
    // bounding box.
    source.add_stream(5, "<< /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 0 0] >>", "Q q 0 0 5 5 re W n 1 1 2 2 re f");
    const auto result = trace_page(source);
    EXPECT_EQ(result.ops(), (Ops{"clip_push", "clip_push", "clip_push", "path", "clip_pop", "clip_pop", "path", "clip_pop"}));
    // The form matrix doubles the box to 20 by 20, and the flip to page space puts its y range at
    // 80 to 100.
    EXPECT_EQ(result.lines[1]["bbox"], nlohmann::json::parse("[0,80,20,100]"));  // the BBox under the form matrix
}

TEST(Callbacks, ClippingTextPushesItsClipAtEndOfText) {
    for (const int mode : {4, 5, 6, 7}) {
        auto source = one_page("BT /F1 10 Tf " + std::to_string(mode) + " Tr 10 10 Td (AB) Tj ET 0 0 1 1 re f", resources(kHelvetica));
        const auto ops = trace_page(source).ops();
        // The number of glyph calls depends on the mode: mode 6 makes two per letter and mode 4
        // one. The checks therefore count from the end, and this guard keeps the unsigned
        // subtraction from wrapping.
        ASSERT_GE(ops.size(), 4U);
        EXPECT_EQ(ops[ops.size() - 3], "clip_push") << mode;
        EXPECT_EQ(ops[ops.size() - 2], "path") << mode;
        EXPECT_EQ(ops.back(), "clip_pop") << mode;  // the clip ends with the content
    }
    const auto plain = trace_page(one_page("BT /F1 10 Tf 0 Tr (AB) Tj ET", resources(kHelvetica)));
    // Mode 0 adds nothing to the clip, so ET makes no call.
    EXPECT_EQ(plain.ops(), (Ops{"glyph", "glyph"}));
}

TEST(Callbacks, GlyphCallsPerRenderingMode) {
    const struct {
        int mode;
        // Filling comes before stroking, as two separate calls. Modes 4 to 6 report the same as 0
        // to 2, mode 7 has a call of its own since it paints nothing, and mode 3 still reports its
        // glyphs although they are invisible.
        std::vector<std::string> modes;
    } cases[] = {{0, {"fill"}}, {1, {"stroke"}}, {2, {"fill", "stroke"}}, {3, {"invisible"}},
                 {4, {"fill"}}, {5, {"stroke"}}, {6, {"fill", "stroke"}}, {7, {"clip"}}};
    for (const auto& c : cases) {
        // The text object is not closed here. Only glyph lines are compared below, so clip calls
        // have no effect on the result.
        const auto result = trace_page(one_page("BT /F1 10 Tf " + std::to_string(c.mode) + " Tr (A) Tj ET", resources(kHelvetica)));
        std::vector<std::string> modes;
        for (const auto& line : result.lines)
            if (line["op"] == "glyph") modes.push_back(line["mode"]);
        EXPECT_EQ(modes, c.modes) << c.mode;
    }
}

TEST(Callbacks, OptionalContentHidesDrawingButNotMarkedContent) {
    // The path, the text, the image and the form's fill all lie in the hidden layer and give no
    // calls. The last path comes after the closing EMC and shows that drawing resumes.
    auto source = one_page(
        "/OC /L1 BDC 0 0 10 10 re f BT /F1 10 Tf (A) Tj ET /Im1 Do /Fm1 Do /Span <</MCID 1>> BDC EMC EMC 0 0 2 2 re f",
        resources(std::string(kHelvetica) + " /Properties << /L1 9 0 R >> /XObject << /Im1 10 0 R /Fm1 11 0 R >>"));
    // Listing the group under /OFF is what hides the content that /L1 refers to.
    source.add(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [9 0 R] /D << /OFF [9 0 R] >> >> >>");
    source.add(9, "<< /Type /OCG /Name (Hidden) >>");
    source.add_stream(10, "<< /Subtype /Image /Width 1 /Height 1 >>", "x");
    // The form still has to run while hidden, because its clip and its marks are reported even
    // though its fill is not.
    source.add_stream(11, "<< /Subtype /Form /BBox [0 0 1 1] >>", "/Q1 BMC 0 0 1 1 re f EMC");
    const auto result = trace_page(source);
    EXPECT_EQ(result.ops(), (Ops{"begin_mc", "clip_push", "begin_mc", "end_mc", "clip_pop", "begin_mc", "end_mc", "end_mc", "path"}));
}

TEST(Callbacks, ImageBoundsGetTheUnitSquareTransform) {
    // The inline data has the letters EI after its first byte, which must not end the image: 4 by
    // 2 samples of 8 bits need 8 bytes. The literal is split there because the E would otherwise
    // be read as part of the hex escape.
    auto source = one_page("q 100 0 0 50 10 20 cm /Im1 Do Q BI /W 4 /H 2 /CS /G /BPC 8 ID \x01" "EI\x02\x03\x04\x05\x06\x07 EI 0 0 1 1 re f",
                           resources("/XObject << /Im1 5 0 R >>"));
    source.add_stream(5, "<< /Subtype /Image /Width 4 /Height 2 >>", "12345678");
    const auto result = trace_page(source);
    ASSERT_EQ(result.ops(), (Ops{"image", "image", "path"}));
    EXPECT_EQ(result.lines[0]["width"], 4);
    EXPECT_EQ(result.lines[0]["height"], 2);
    // [1/4 0 0 -1/2 0 1] x [100 0 0 50 10 20] x the page transform [1 0 0 -1 0 100].
    EXPECT_EQ(result.lines[0]["ctm"], nlohmann::json::parse("[25,0,0,25,10,30]"));
    // The inline image comes after Q, so the cm no longer applies and only the unit square and the
    // page transform count.
    EXPECT_EQ(result.lines[1]["ctm"], nlohmann::json::parse("[0.25,0,0,0.5,0,99]"));
    EXPECT_TRUE(result.warnings.empty());
}

TEST(Callbacks, ThinPathsStrokesAndShadings) {
    auto source = one_page("0 0 m 0 50 l f 5 w 10 10 m 30 10 l S q 20 20 60 40 re W n /Sh1 sh Q 10 10 20 20 re f",
                           resources("/Shading << /Sh1 << /ShadingType 2 >> >>"));
    const auto result = trace_page(source);
    ASSERT_EQ(result.ops(), (Ops{"path", "path", "clip_push", "path", "clip_pop", "path"}));
    const auto identity = nlohmann::json::parse("[1,0,0,1,0,0]");
    const auto page = nlohmann::json::parse("[1,0,0,-1,0,100]");
    EXPECT_EQ(result.lines[0]["transform"], identity);  // thin path: page-space quads
    // The filled line has no area, so it is widened by 0.5 on every side: x from -0.5 to 0.5, and
    // y from 50 to 100 becomes 49.5 to 100.5.
    EXPECT_EQ(result.lines[0]["bbox"], nlohmann::json::parse("[-0.5,49.5,0.5,100.5]"));
    EXPECT_EQ(result.lines[1]["transform"], page);  // stroke: its outline in user space
    // Half the line width of 5 is added on all sides, past the ends as well: the line from 10 to
    // 30 at page height 90 gives 7.5 to 32.5 and 87.5 to 92.5.
    EXPECT_EQ(result.lines[1]["bbox"], nlohmann::json::parse("[7.5,87.5,32.5,92.5]"));
    EXPECT_EQ(result.lines[3]["transform"], identity);  // shading: the clip bounds
    // The clip rectangle spans y from 20 to 60 in user space, which is 40 to 80 once flipped. The
    // shading dictionary has no coordinates, and the call does not need them.
    EXPECT_EQ(result.lines[3]["bbox"], nlohmann::json::parse("[20,40,80,80]"));
    EXPECT_EQ(result.lines[5]["transform"], page);
}

TEST(Callbacks, CancelFlagStopsBeforeTheNextOperator) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    InterpreterSettings settings;
    settings.cancel_flag = flag;
    // With the flag set before the run, not even the first operator makes a call.
    EXPECT_TRUE(trace_page(one_page("/P BMC 0 0 1 1 re f EMC"), settings).lines.empty());
    // The settings share this flag, so clearing it here lets the same settings run the whole page.
    flag->store(false);
    EXPECT_EQ(trace_page(one_page("/P BMC 0 0 1 1 re f EMC"), settings).ops(), (Ops{"begin_mc", "path", "end_mc"}));
}

TEST(Callbacks, DamagedContentWarnsOnlyWhenItStopsEarly) {
    const struct {
        const char* content;
        Ops ops;
        bool warned;
    } cases[] = {
        {"1 2 3 foo 0 0 1 re f ] } ) 0 0 1 1 re f", {"path"}, false},  // unsuitable operands, stray delimiters
        {"0 0 1 1 re f [ (unterminated", {"path"}, true},
        {"0 0 1 1 re f BI /W 1 /H 1 ID xyz", {"path"}, true},
    };
    for (const auto& c : cases) {
        const auto result = trace_page(one_page(c.content));
        // The unknown operator and the rectangle with three operands are skipped, so the first f
        // has no path to paint and only the last one counts. In the other two cases the path drawn
        // before the damage is kept.
        EXPECT_EQ(result.ops(), c.ops) << c.content;
        EXPECT_EQ(!result.warnings.empty() && result.warnings[0] == 2, c.warned) << c.content;
    }
}

TEST(Callbacks, SelfReferencingFormsStopAtTheirLimit) {
    auto source = one_page("/Fm1 Do", resources("/XObject << /Fm1 5 0 R >>"));
    source.add_stream(5, "<< /Subtype /Form /Resources << /XObject << /Fm1 5 0 R >> >> >>", "0 0 1 1 re f /Fm1 Do");
    const auto result = trace_page(source);
    // The form draws once, and its call to itself is refused with one warning instead of going a
    // level deeper. It has no bounding box, so there are no clip calls around the path.
    EXPECT_EQ(result.ops(), (Ops{"path"}));
    EXPECT_EQ(result.warnings, (std::vector<std::uint8_t>{5}));
}

}  // namespace
}  // namespace weft::test
