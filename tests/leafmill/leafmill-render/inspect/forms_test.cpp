// Form fields (names, kinds, values, widgets and pages), the widget lookups, and the XFA rule.
#include <gtest/gtest.h>

#include <algorithm>

#include "inspect/form_lookups.hpp"
#include "inspect/forms.hpp"
#include "inspect/xfa_config.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

// Carries the results out of forms_of, whose fixture ends with the call; javascript_seen is kept
// on the lookup and not in the report, so it has to be copied.
struct Formed {
    InspectionReport report;
    bool javascript_seen = false;
};

// Two pages (objects 3 and 4, their entries given) and a catalog with `catalog_extra`; `objects`
// adds the fields.
Formed forms_of(const std::string& catalog_extra, const std::function<void(PdfBuilder&)>& objects,
                const std::string& page0 = "", const std::string& page1 = "", std::uint64_t text_budget = kMaxLookupTextBytes) {
    PdfBuilder b;
    // The extra text lands inside the catalog dictionary, which is where /AcroForm and
    // /NeedsRendering belong.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page0 + " >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page1 + " >>");
    objects(b);
    auto f = LookupFixture::of(b);
    // Set after the lookup is built and before read_forms, so the form reading starts with exactly
    // this budget.
    f.lookup.text_budget = text_budget;
    Formed out;
    read_forms(f.lookup, f.dict(1), out.report);
    out.javascript_seen = f.lookup.javascript_seen;
    return out;
}

// The kind prints as its enum number, so reordering the enum changes every expectation. By the
// cases below, 0 is text, 1 to 3 are check box, radio button and push button, 4 and 5 are combo
// and list box, 6 is signature and 7 is any other or absent type. Pages count from 0.
std::string field_text(const FormFieldRecord& r) {
    return fmt::format("{} k{} v={} p={}{}", r.name, static_cast<int>(r.kind), r.value.value_or("none"),
                       r.page ? std::to_string(*r.page) : "none", r.has_actions ? " A" : "");
}

// Keeps the report's order, so comparing the lists also checks the order of the records.
std::vector<std::string> fields_text(const InspectionReport& report) {
    std::vector<std::string> out;
    for (const auto& r : report.form_fields) out.push_back(field_text(r));
    return out;
}

// Each case gives the /Fields array and the objects behind it. No widget here is tied to a page,
// so every record ends in p=none.
TEST(FormFields, NamesKindsAndValues) {
    struct Case {
        const char* name;
        std::string fields;
        std::function<void(PdfBuilder&)> objects;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"person.name", "[10 0 R]", [](PdfBuilder& b) {
             // The parent only adds its part of the name: a field whose kids are fields gets no
             // record of its own.
             b.object(10, "<< /T (person) /Kids [11 0 R] >>");
             b.object(11, "<< /T (name) /FT /Tx /Parent 10 0 R /V (Ada) >>");
         }, {"person.name k0 v=Ada p=none"}},
        {"kinds by flags", "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R]", [](PdfBuilder& b) {
             // The /Ff values are single bits of the PDF standard: 65536 push button, 32768 radio
             // button and, for /Ch, 131072 combo box.
             b.object(10, "<< /T (a) /FT /Btn /Ff 65536 >>");
             b.object(11, "<< /T (b) /FT /Btn /Ff 32768 >>");
             b.object(12, "<< /T (c) /FT /Btn >>");
             b.object(13, "<< /T (d) /FT /Ch /Ff 131072 >>");
             b.object(14, "<< /T (e) /FT /Ch /Ff 0 >>");
             // A dictionary as value reads as "signed" for a signature field only; the text field
             // below has the same dictionary and no value.
             b.object(15, "<< /T (f) /FT /Sig /V << /Type /Sig >> >>");
             b.object(16, "<< /T (g) /FT /Tx /V << /Type /Sig >> >>");
             b.object(17, "<< /T (h) /FT /Xx >>");
         }, {"a k3 v=none p=none", "b k2 v=none p=none", "c k1 v=none p=none", "d k4 v=none p=none",
             "e k5 v=none p=none", "f k6 v=signed p=none", "g k0 v=none p=none", "h k7 v=none p=none"}},
        {"flags by reference are ignored", "[10 0 R]", [](PdfBuilder& b) {
             // The kid inherits both /FT and the radio flag. Were the reference to object 12
             // followed, 65536 would make the result k3 instead of k2.
             b.object(10, "<< /T (r) /FT /Btn /Ff 32768 /Kids [11 0 R] >>");
             b.object(11, "<< /T (x) /Parent 10 0 R /Ff 12 0 R >>");
             b.object(12, "65536");
         }, {"r.x k2 v=none p=none"}},
        {"list values", "[10 0 R 11 0 R 12 0 R]", [](PdfBuilder& b) {
             // Strings and names in the array are joined with a comma and a space, and the number
             // 5 is skipped. An empty array gives an empty value, which differs from no value.
             b.object(10, "<< /T (l) /FT /Ch /V [(a) /b 5 (c)] >>");
             b.object(11, "<< /T (m) /FT /Ch /V [] >>");
             b.object(12, "<< /T (n) /FT /Tx /V /Name >>");
         }, {"l k5 v=a, b, c p=none", "m k5 v= p=none", "n k0 v=Name p=none"}},
        {"loops and two ways in", "[10 0 R 11 0 R]", [](PdfBuilder& b) {
             // Object 11 lists its own parent as a kid and is also a root. Each field is still
             // read once, and 11 takes its name from the first way in, through 10. Object 12 has
             // no /T and adds no record.
             b.object(10, "<< /T (p) /Kids [11 0 R 13 0 R] >>");
             b.object(11, "<< /T (q) /Parent 10 0 R /Kids [10 0 R 12 0 R] >>");
             b.object(12, "<< /Subtype /Widget /Rect [0 0 1 1] >>");
             b.object(13, "<< /T (s) /Parent 10 0 R /FT /Tx >>");
         }, {"p.q k7 v=none p=none", "p.s k0 v=none p=none"}},
        {"a listed root first is read on its own", "[11 0 R 10 0 R]", [](PdfBuilder& b) {
             // Order in /Fields matters: object 11 comes first and is named "q", not "p.q". When
             // 10 is read afterwards its only kid is already done, and 10 gets no record either.
             b.object(10, "<< /T (p) /Kids [11 0 R] >>");
             b.object(11, "<< /T (q) /Parent 10 0 R /FT /Tx >>");
         }, {"q k0 v=none p=none"}},
        {"a listed root under another parent", "[10 0 R 11 0 R]", [](PdfBuilder& b) {
             // Object 11 is listed as a root and names 12 as its parent, so 10 does not take it as
             // a kid. Field p therefore gets its own record, and 11 is read in its own turn as
             // plain "q".
             b.object(10, "<< /T (p) /Kids [11 0 R] /FT /Tx >>");
             b.object(11, "<< /T (q) /Parent 12 0 R /FT /Tx >>");
             b.object(12, "<< /T (o) >>");
         }, {"p k0 v=none p=none", "q k0 v=none p=none"}},
        {"named from the parent's chain", "[10 0 R]", [](PdfBuilder& b) {
             // Here the kid is not listed in /Fields, so it is read beneath 10, but its name
             // follows /Parent from 11 to 12 to 13 and leaves out "p".
             b.object(10, "<< /T (p) /Kids [11 0 R] >>");
             b.object(11, "<< /T (q) /Parent 12 0 R /FT /Tx >>");
             b.object(12, "<< /T (f) /Parent 13 0 R >>");
             b.object(13, "<< /T (top) >>");
         }, {"top.f.q k0 v=none p=none"}},
    };
    for (const auto& c : cases) {
        const auto got = forms_of("/AcroForm << /Fields " + c.fields + " >>", c.objects);
        EXPECT_EQ(fields_text(got.report), c.expected) << c.name;
    }
}

// These cases cover the ways a field finds its widget, and from it the rectangle, the page and the
// action mark.
TEST(FormFields, WidgetsPagesAndActions) {
    struct Case {
        const char* name;
        std::string fields;
        std::function<void(PdfBuilder&)> objects;
        std::string page0, page1;
        std::vector<std::string> expected;
        // The default lets a case leave out the rectangle, which is then not checked.
        std::optional<Rect4> rect = std::nullopt;
    };
    const Case cases[] = {
        {"a single widget kid", "[10 0 R]", [](PdfBuilder& b) {
             b.object(10, "<< /T (w) /FT /Tx /Kids [11 0 R] >>");
             // The corners are given in the wrong order and come out sorted, so [100 200 50 20]
             // becomes {50, 20, 100, 200}. The action sits on the widget and still marks the
             // field.
             b.object(11, "<< /Subtype /Widget /Parent 10 0 R /Rect [100 200 50 20] /A << /S /URI /URI (x) >> >>");
         }, "", "/Annots [11 0 R]", {"w k0 v=none p=1 A"}, Rect4{50, 20, 100, 200}},
        {"a merged field and widget", "[10 0 R]", [](PdfBuilder& b) {
             // The string in /Rect reads as 0. Neither page lists this widget, so its page comes
             // from /P: object 4 is page index 1.
             b.object(10, "<< /T (m) /FT /Tx /Subtype /Widget /Rect [0 0 (x) 10] /P 4 0 R >>");
         }, "", "", {"m k0 v=none p=1"}, Rect4{0, 0, 0, 10}},
        {"a widget found only through the page", "[10 0 R]", [](PdfBuilder& b) {
             // The field has no /Kids, so its widget can be found only by going through the page
             // annotations and matching /Parent.
             b.object(10, "<< /T (o) /FT /Btn >>");
             b.object(11, "<< /Subtype /Widget /Parent 10 0 R /Rect [1 2 3 4] >>");
         }, "/Annots [11 0 R]", "", {"o k1 v=none p=0"}, Rect4{1, 2, 3, 4}},
        {"a stray widget's field", "[]", [](PdfBuilder& b) {
             // With /Fields empty, the field is reached upwards from its widget. It is listed on
             // both pages but gives one record with the first page. The widget written directly in
             // /Annots, without an object number, gives none.
             b.object(10, "<< /T (stray) /FT /Tx /Kids [11 0 R] >>");
             b.object(11, "<< /Subtype /Widget /Parent 10 0 R /Rect [1 2 3 4] >>");
         }, "/Annots [11 0 R << /Subtype /Widget /FT /Tx /T (direct) >>]", "/Annots [11 0 R]", {"stray k0 v=none p=0"}},
        {"a widget whose field was already read", "[10 0 R]", [](PdfBuilder& b) {
             // The widget has an /FT of its own, but its field was read from /Fields already, so
             // the page pass must not add a second record.
             b.object(10, "<< /T (once) /FT /Tx /Kids [11 0 R] >>");
             b.object(11, "<< /Subtype /Widget /Parent 10 0 R /FT /Tx >>");
         }, "/Annots [11 0 R]", "", {"once k0 v=none p=0"}},
    };
    for (const auto& c : cases) {
        const auto got = forms_of("/AcroForm << /Fields " + c.fields + " >>", c.objects, c.page0, c.page1);
        EXPECT_EQ(fields_text(got.report), c.expected) << c.name;
        // The comparison above does not stop the test when it fails, so the emptiness check keeps
        // the index valid.
        if (c.rect && !got.report.form_fields.empty()) {
            EXPECT_EQ(got.report.form_fields[0].rect, c.rect) << c.name;
        }
        // The report's flag is expected to follow the action mark of the first record, so the /URI
        // action of the first case sets it too.
        EXPECT_EQ(got.report.has_javascript, !c.expected.empty() && c.expected[0].ends_with(" A")) << c.name;
    }
}

TEST(FormFields, DepthAndBudget) {
    // A chain of nested fields: levels 0 to 32 are read; a 34th level is never reached, which
    // leaves every field above it a pure container.
    const auto chain = [](int levels) {
        return forms_of("/AcroForm << /Fields [10 0 R] >>", [=](PdfBuilder& b) {
            // Level i is object 10 + i, with the next object as its kid and the previous one as
            // its parent. For two levels, 10 has /Kids [11 0 R] and 11 has /Parent 10 0 R.
            for (int i = 0; i < levels; ++i)
                b.object(10 + i, fmt::format("<< /T (n) /FT /Tx {} {} >>", i + 1 < levels ? fmt::format("/Kids [{} 0 R]", 11 + i) : "",
                                             i > 0 ? fmt::format("/Parent {} 0 R", 9 + i) : ""));
        });
    };
    const auto deepest = chain(33);
    ASSERT_EQ(deepest.report.form_fields.size(), 1u);
    // Every level is called "n" and the joining dots are not counted, so the count equals the
    // number of levels in the name.
    EXPECT_EQ(std::ranges::count(deepest.report.form_fields[0].name, 'n'), 33);
    EXPECT_TRUE(chain(34).report.form_fields.empty());

    // Out of budget: no record, but the widget's action is still noted.
    const auto cut = forms_of("/AcroForm << /Fields [10 0 R] >>", [](PdfBuilder& b) {
        // The name has 9 characters against a budget of 4, so the record cannot be afforded.
        b.object(10, "<< /T (long name) /FT /Tx /Kids [11 0 R] >>");
        b.object(11, "<< /Subtype /Widget /Parent 10 0 R /A << /S /JavaScript /JS (1) >> >>");
    }, "", "", 4);
    EXPECT_TRUE(cut.report.form_fields.empty());
    EXPECT_TRUE(cut.javascript_seen);
    EXPECT_TRUE(cut.report.has_javascript);
}

// The walk goes up /Parent from a widget to the field at the top. It gives nothing when it takes
// too many steps, runs in a loop or meets an id from the given set.
TEST(FormLookups, RootFieldOfWidget) {
    auto b = pages_file(1);
    // Builds 100 to 163, each pointing to the next number, with 164 at the top.
    for (int i = 0; i < 64; ++i) b.object(100 + i, fmt::format("<< /Parent {} 0 R >>", 101 + i));
    b.object(164, "<< /T (top) >>");
    b.object(20, "<< /Parent 21 0 R >>");
    b.object(21, "<< /Parent 20 0 R >>");
    b.object(30, "<< /Subtype /Widget >>");
    const auto f = LookupFixture::of(b);
    const IdSet none;
    // 101..164 are 64 parents above widget 100: one too many; from 101 there are 63.
    EXPECT_EQ(root_field_of_widget(f.lookup, {100, 0}, none), std::nullopt);
    EXPECT_EQ(root_field_of_widget(f.lookup, {101, 0}, none), (ObjectId{164, 0}));
    EXPECT_EQ(root_field_of_widget(f.lookup, {20, 0}, none), std::nullopt);
    // A widget without a parent is its own root, unless the set already holds it, as in the next
    // check.
    EXPECT_EQ(root_field_of_widget(f.lookup, {30, 0}, none), (ObjectId{30, 0}));
    EXPECT_EQ(root_field_of_widget(f.lookup, {30, 0}, IdSet{{30, 0}}), std::nullopt);
    // The set holds neither the start nor the top: 160 lies on the way from 150 to 164, and
    // meeting it there is enough.
    EXPECT_EQ(root_field_of_widget(f.lookup, {150, 0}, IdSet{{160, 0}}), std::nullopt);
}

TEST(FormLookups, FirstWidgetAndFirstPage) {
    auto b = pages_file(2);
    // Pages 3 and 4 were already added by pages_file without annotations; the expectations below
    // rest on these later definitions.
    b.object(3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R 21 0 R 22 0 R] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Annots [21 0 R 23 0 R] >>");
    b.object(20, "<< /Subtype /Widget /Parent 10 0 R >>");
    b.object(21, "<< /Subtype /Widget /Parent 10 0 R >>");
    b.object(22, "<< /Subtype /Widget /Parent 11 0 R /T (own) >>");
    b.object(23, "<< /Subtype /Widget /Parent 12 0 R >>");
    auto f = LookupFixture::of(b);
    // Widgets 20 and 21 both belong to field 10, and the first in page order wins.
    EXPECT_EQ(widget_for_field(f.lookup, CompatObject(ObjectId{10, 0})), (ObjectId{20, 0}));
    // Widget 22 has a /T of its own, which makes it a field in its own right and not the widget of
    // 11.
    EXPECT_EQ(widget_for_field(f.lookup, CompatObject(ObjectId{11, 0})), std::nullopt);
    EXPECT_EQ(widget_for_field(f.lookup, CompatObject(ObjectId{12, 0})), (ObjectId{23, 0}));
    // Widget 21 is listed on both pages, and the lower index is returned.
    EXPECT_EQ(annotation_page(f.lookup, {21, 0}), 0u);
    EXPECT_EQ(annotation_page(f.lookup, {23, 0}), 1u);
}

// Both paths run over every text, which shows that a path must match from the outermost element:
// the xdp wrapper suits only the first path, a bare config only the second.
TEST(Xfa, ElementText) {
    const std::vector<std::string_view> full{"xdp", "config", "acrobat", "acrobat7", "dynamicRender"};
    const std::vector<std::string_view> bare{"config", "acrobat", "acrobat7", "dynamicRender"};
    struct Case {
        const char* xml;
        std::optional<std::string> first, second;
    };
    // Prefixes are ignored and the text is trimmed. Markup inside comments and CDATA does not
    // count. A child element before the text, an extra level between the steps, an empty element
    // or an unclosed one gives no value. The short form "<!-->" counts as a complete comment, so
    // the config after it is still found.
    const Case cases[] = {
        {"<xdp:xdp><config><acrobat><acrobat7><dynamicRender>\nforbidden\n</dynamicRender></acrobat7></acrobat></config></xdp:xdp>",
         "forbidden", std::nullopt},
        {"<config><acrobat><acrobat7><dynamicRender>required</dynamicRender></acrobat7></acrobat></config>", std::nullopt, "required"},
        {"<?xml version='1.0'?><!-- <dynamicRender>x</dynamicRender> --><x:config a='1'><x:acrobat><acrobat7>"
         "<![CDATA[<]]><dynamicRender >forbidden</dynamicRender></acrobat7></x:acrobat></x:config>", std::nullopt, "forbidden"},
        {"<config><acrobat><acrobat7><dynamicRender><b/>forbidden</dynamicRender></acrobat7></acrobat></config>", std::nullopt, std::nullopt},
        {"<config><acrobat><acrobat7><dynamicRender/></acrobat7></acrobat></config>", std::nullopt, std::nullopt},
        {"<config><acrobat><acrobat7><x><dynamicRender>forbidden</dynamicRender></x></acrobat7></acrobat></config>", std::nullopt, std::nullopt},
        {"<!-->x<config><acrobat><acrobat7><dynamicRender>ok</dynamicRender></acrobat7></acrobat></config>", std::nullopt, "ok"},
        {"<config><acrobat><acrobat7><dynamicRender>open", std::nullopt, std::nullopt},
        {"<config><acrobat></acrobat7></config>", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml_element_text(c.xml, full), c.first) << c.xml;
        EXPECT_EQ(xml_element_text(c.xml, bare), c.second) << c.xml;
    }
}

// UTF-16 big-endian with its byte-order mark.
std::string utf16be_with_mark(std::string_view ascii) {
    // Each character becomes a zero byte and itself, so "<" turns into 00 3C; this holds for ASCII
    // only. The two-element string keeps the zero byte, which would end a C string.
    std::string out = "\xFE\xFF";
    for (const char c : ascii) out += std::string{'\0', c};
    return out;
}

// Shows how the config text, the presence of fields and /NeedsRendering combine into one optional
// answer.
TEST(Xfa, DynamicRule) {
    const std::string config = "<x:config><acrobat><acrobat7><dynamicRender> forbidden </dynamicRender></acrobat7></acrobat></x:config>";
    const std::string required = "<config><acrobat><acrobat7><dynamicRender>required</dynamicRender></acrobat7></acrobat></config>";
    struct Case {
        const char* name;
        std::string form;
        std::string packet;
        std::string catalog_extra;
        std::optional<bool> expected;
    };
    // Without fields the answer is true unless the config says forbidden, so a (config) label with
    // no packet after it gives true. One field turns "required" into false, while /NeedsRendering
    // true gives true even with a field and a forbidding config. Without /XFA there is no answer
    // at all, whatever the catalog says.
    const Case cases[] = {
        {"forbidden, no fields", "/Fields [] /XFA [(preamble) 20 0 R (config) 21 0 R]", config, "", false},
        {"required, no fields", "/Fields [] /XFA [(config) 21 0 R]", required, "", true},
        {"UTF-16BE with a mark", "/Fields [] /XFA [(config) 21 0 R]", utf16be_with_mark(config), "", false},
        {"one field", "/Fields [10 0 R] /XFA [(config) 21 0 R]", required, "", false},
        {"one field, needs rendering", "/Fields [10 0 R] /XFA [(config) 21 0 R]", config, "/NeedsRendering true", true},
        {"config at the end", "/Fields [] /XFA [(config)]", config, "", true},
        {"a stream as the packet", "/Fields [] /XFA 21 0 R", config, "", false},
        {"no XFA", "/Fields []", config, "/NeedsRendering true", std::nullopt},
    };
    for (const auto& c : cases) {
        // The ">>" closes the form dictionary first, so the extra entries go into the catalog.
        const auto got = forms_of("/AcroForm << " + c.form + " >> " + c.catalog_extra, [&](PdfBuilder& b) {
            // All three objects are built for every case; the form text decides which of them are
            // reached.
            b.object(10, "<< /T (f) /FT /Tx >>");
            b.stream(20, "", "<xdp/>");
            b.stream(21, "", c.packet);
        });
        EXPECT_EQ(got.report.xfa_dynamic, c.expected) << c.name;
    }
    // Little-endian UTF-16 without a mark is recognised too. The length 6 is needed because the
    // text holds zero bytes.
    EXPECT_EQ(xfa_packet_text(weft::to_bytes(std::string("<\0a\0>\0", 6))), "<a>");
}

}  // namespace
}  // namespace leafmill::inspect::test
