// Annotation records: collection across pages, the per-record readers, the 64 MiB allowance, and
// ordering with reply threads.
#include <gtest/gtest.h>

#include "inspect/annotation_record.hpp"
#include "inspect/annotations.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

// A file whose page i (object 3 + i) carries `page_entries[i]`; `objects` adds the annotations.
InspectionReport annotate(const std::vector<std::string>& page_entries, const std::function<void(PdfBuilder&)>& objects,
                          Backend backend = Backend::Reader, std::optional<std::string> uri_base = std::nullopt) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Pages take the object numbers from 3 upwards and the tests put their annotations at 20 and
    // above, so more than 17 pages would collide with them.
    std::string kids;
    for (std::size_t i = 0; i < page_entries.size(); ++i) kids += fmt::format("{} 0 R ", 3 + i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_entries.size()));
    for (std::size_t i = 0; i < page_entries.size(); ++i)
        b.object(3 + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} >>", page_entries[i]));
    // The callback may be empty, and calling an empty std::function throws.
    if (objects) objects(b);
    auto f = LookupFixture::of(b, backend);
    InspectionReport report;
    report.uri_base = std::move(uri_base);
    // The budget is passed on as a variable of this call, so one test document cannot use up the
    // allowance of the next.
    std::uint64_t budget = kMaxInspectionTextBytes;
    // If the fixture has no source, the report comes back empty, and the caller's checks on its
    // records have to notice that.
    if (f.source) inspect_annotations(f.lookup, report, budget);
    return report;
}

// One annotation (object 20) on a single page.
AnnotationRecord single(const std::string& entries, const std::function<void(PdfBuilder&)>& more = {}) {
    // The annotation under test is object 20 on page object 3; extra objects from the callback
    // must use other numbers.
    const auto report = annotate({"/Annots [20 0 R]"}, [&](PdfBuilder& b) {
        b.object(20, "<< " + entries + " >>");
        if (more) more(b);
    });
    // Throwing names the entries that failed and keeps the index below from reading an empty list.
    if (report.annotations.size() != 1) throw std::runtime_error("no single record for " + entries);
    return report.annotations[0];
}

std::string where(const std::vector<AnnotationRecord>& records) {
    std::string out;
    for (const auto& r : records) out += fmt::format("{}{}@{}.{}", out.empty() ? "" : ",", r.subtype, r.page_index, r.position);
    return out;
}

TEST(Annotations, CollectionAcrossPages) {
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        std::string expected;
    };
    // Skipped entries still count in the position: in the fourth case Ink is entry 5 and Text
    // entry 7. A null Type passes as if absent, while another Type or a Subtype given as a string
    // drops the entry. On one page the higher top edge goes first, so Text with top 10 precedes
    // Ink with top 5. An annotation or array met again on a later page gives no second record.
    const Case cases[] = {
        {"no Annots, not an array", {"", "/Annots 5", "/Annots [20 0 R]"}, "Text@2.0"},
        {"a shared array counts on its first page", {"/Annots 40 0 R", "/Annots 40 0 R"}, "Square@0.1,Text@0.0"},
        {"an annotation listed twice", {"/Annots [21 0 R]", "/Annots [20 0 R 21 0 R]"}, "Square@0.0,Text@1.0"},
        {"skipped subtypes, Link, types",
         {"/Annots [22 0 R 23 0 R 24 0 R 25 0 R 26 0 R 27 0 R 28 0 R 20 0 R 99 0 R 5]"},
         "Text@0.7,Ink@0.5"},
        {"direct dictionaries", {"/Annots [<< /Subtype /Circle /Rect [0 0 1 1] >> 20 0 R]"}, "Text@0.1,Circle@0.0"},
    };
    // Both back ends have to give the same records for the same file.
    for (const auto backend : {Backend::Reader, Backend::Compat}) {
        for (const auto& c : cases) {
            const auto report = annotate(c.pages, [](PdfBuilder& b) {
                b.object(20, "<< /Subtype /Text /Rect [0 0 10 10] >>");
                b.object(21, "<< /Subtype /Square /Rect [0 20 10 30] >>");
                b.object(22, "<< /Subtype /Widget >>");
                b.object(23, "<< /Subtype /Popup >>");
                b.object(24, "<< /Subtype /Movie >>");
                b.object(25, "<< /Subtype /Link /Dest [3 0 R /Fit] >>");
                b.object(26, "<< /Type /Other /Subtype /Text >>");
                b.object(27, "<< /Type null /Subtype /Ink /Rect [0 0 1 5] >>");
                b.object(28, "<< /Subtype (Text) >>");
                b.object(40, "[20 0 R 21 0 R]");
            }, backend);
            EXPECT_EQ(where(report.annotations), c.expected) << c.name;
        }
    }
    // A Link gets no annotation record but is reported in the list of links.
    const auto with_link = annotate({"/Annots [25 0 R]"}, [](PdfBuilder& b) { b.object(25, "<< /Subtype /Link /Dest [3 0 R /Fit] >>"); });
    EXPECT_TRUE(with_link.annotations.empty());
    EXPECT_EQ(with_link.links.size(), 1u);
}

// Gives "none" for a missing colour, so absence can stand in the same table as real values.
std::string color_text(const std::optional<RgbColor>& c) {
    return c ? fmt::format("{} {} {}", c->red, c->green, c->blue) : "none";
}

TEST(Annotations, Colors) {
    struct Case {
        const char* entries;
        const char* expected;
    };
    // One, three or four components are read as grey, RGB or CMYK; two or none give no colour. For
    // CMYK, [0 1 0 0.5] gives 0.5 0 0.5. A name counts as 0, so [0 0 1 /x] is plain yellow. A
    // reference is resolved among three components but voids a list of four. The value 2 is capped
    // at 1, yet 20000000 comes through as it is. For FreeText the first rg with enough operands in
    // DA wins, uncapped; without one, C is used, but a single grey value is not accepted.
    const Case cases[] = {
        {"/Subtype /Square /C [0 0 2]", "0 0 1"},
        {"/Subtype /Square /C [1]", "1 1 1"},
        {"/Subtype /Square /C [0 0 0 1]", "0 0 0"},
        {"/Subtype /Square /C [0 1 0 0.5]", "0.5 0 0.5"},
        {"/Subtype /Square /C [0 0 1 /x]", "1 1 0"},
        {"/Subtype /Square /C [0.5 0.5]", "none"},
        {"/Subtype /Square /C [30 0 R 0 0 0]", "none"},
        {"/Subtype /Square /C [30 0 R 0 0]", "0.25 0 0"},
        {"/Subtype /Square /C [20000000 0 0]", "20000000 0 0"},
        {"/Subtype /Square /C [/x 0.5 1]", "0 0.5 1"},
        {"/Subtype /Square /C []", "none"},
        {"/Subtype /FreeText /DA (/Helv 12 Tf 0 0 1 rg)", "0 0 1"},
        {"/Subtype /FreeText /DA (0.5 x 2 rg 1 0 0 rg)", "0.5 0 2"},
        {"/Subtype /FreeText /DA (1 1 rg)", "none"},
        {"/Subtype /FreeText /C [1 0 0] /DA (/Helv 12 Tf)", "1 0 0"},
        {"/Subtype /FreeText /C [1]", "none"},
    };
    for (const auto& c : cases) {
        // Object 30 is the number that the cases with a reference point to.
        const auto record = single(c.entries, [](PdfBuilder& b) { b.object(30, "0.25"); });
        EXPECT_EQ(color_text(record.color), c.expected) << c.entries;
    }
}

TEST(Annotations, TextsDatesAndStates) {
    struct Case {
        const char* entries;
        std::function<std::string(const AnnotationRecord&)> field;
        std::string expected;
    };
    // The lower-case "none" of these readers means that the field is absent; "None" with a capital
    // is a real state value.
    const auto modified = [](const AnnotationRecord& r) { return r.modified.value_or("none"); };
    const auto contents = [](const AnnotationRecord& r) { return r.contents.value_or("none"); };
    const auto state = [](const AnnotationRecord& r) { return r.state.value_or("none"); };
    const auto flags = [](const AnnotationRecord& r) { return fmt::format("{}{}", r.locked ? "L" : "-", r.no_rotate ? "R" : "-"); };
    // Dates are cut to the minute without applying the offset, a doubled prefix is tolerated, and
    // text that does not parse is kept whole, prefix included. Line ends become a single newline
    // and outer blanks go. Without a State, the Review model yields None and Marked yields
    // Unmarked. In F, 128 is locked and 16 is no-rotate: 144 sets both. The two are read
    // differently for odd numbers: 16.0 still sets no-rotate but 128.0 does not lock, while
    // 4294967440, which is 2^32 + 144, and -16 lock without setting no-rotate.
    const Case cases[] = {
        {"/M (D:20240102030405+01'00')", modified, "2024-01-02 03:04"},
        {"/M (D:D:202401020304)", modified, "2024-01-02 03:04"},
        {"/M (yesterday)", modified, "yesterday"},
        {"/M (D:2024)", modified, "D:2024"},
        {"/Contents (a\\r\\nb\\rc)", contents, "a\nb\nc"},
        {"/Contents (  x  )", contents, "x"},
        {"/StateModel /Review", state, "None"},
        {"/StateModel (Marked)", state, "Unmarked"},
        {"/StateModel /Other", state, "none"},
        {"/State (Accepted) /StateModel /Review", state, "Accepted"},
        {"/F 144", flags, "LR"},
        {"/F 16.0", flags, "-R"},
        {"/F 128.0", flags, "--"},
        {"/F 4294967440", flags, "L-"},
        {"/F -16", flags, "L-"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.field(single(std::string("/Subtype /Text ") + c.entries)), c.expected) << c.entries;
}

TEST(Annotations, GeometryReaders) {
    struct Case {
        const char* entries;
        std::size_t quads, points;
        bool text_box;
    };
    // Seventeen quad numbers make two quads and the last is dropped; a quad holding a non-number
    // is left out alone. L needs exactly four numbers, whereas Vertices ignores an odd one at the
    // end. A callout line gives one point fewer than its pairs, and its points stand or fall with
    // the text box: a negative inset, an odd CL count, or a box only 20.5 - 10 - 10 = 0.5 wide
    // loses both.
    const Case cases[] = {
        {"/Subtype /Highlight /QuadPoints [1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8 9]", 2, 0, false},
        {"/Subtype /Highlight /QuadPoints [1 2 3 4 5 6 7 8 1 2 3 /x 5 6 7 8]", 1, 0, false},
        {"/Subtype /Line /L [0 0 10 10 20 20]", 0, 0, false},
        {"/Subtype /Line /L [0 0 10 10]", 0, 2, false},
        {"/Subtype /Polygon /Vertices [0 0 1 1 2]", 0, 2, false},
        {"/Subtype /Ink /Vertices [0 0 1 1]", 0, 0, false},
        {"/Subtype /FreeText /Rect [0 0 100 100] /CL [0 0 5 5 10 10] /RD [10 10 10 10]", 0, 2, true},
        {"/Subtype /FreeText /Rect [0 0 100 100] /CL [0 0 5 5] /RD [10 10 10 10]", 0, 1, true},
        {"/Subtype /FreeText /Rect [0 0 20.5 100] /CL [0 0 5 5 10 10] /RD [10 0 10 0]", 0, 0, false},
        {"/Subtype /FreeText /Rect [0 0 100 100] /CL [0 0 5 5 10 10] /RD [-1 10 10 10]", 0, 0, false},
        {"/Subtype /FreeText /Rect [0 0 100 100] /CL [0 0 5 5 10] /RD [10 10 10 10]", 0, 0, false},
    };
    for (const auto& c : cases) {
        const auto record = single(c.entries);
        EXPECT_EQ(record.quads.size(), c.quads) << c.entries;
        EXPECT_EQ(record.points.size(), c.points) << c.entries;
        EXPECT_EQ(record.text_box.has_value(), c.text_box) << c.entries;
    }
    // The reversed x edges of Rect are put in order first. The insets then apply as left 1, top 2,
    // right 3 and bottom 4, which gives 0 + 1, 0 + 4, 100 - 3 and 100 - 2.
    const auto callout = single("/Subtype /FreeText /Rect [100 0 0 100] /CL [0 0 5 5 10 10] /RD [1 2 3 4]");
    EXPECT_EQ(callout.rect, (Rect4{0, 0, 100, 100}));
    EXPECT_EQ(callout.text_box, (Rect4{1, 4, 97, 98}));
}

TEST(Annotations, Popups) {
    struct Case {
        const char* popup;
        PopupState expected;
    };
    // A popup counts if its Parent is the annotation itself or missing; another annotation or a
    // direct dictionary as Parent rules it out. Rect needs four numbers, and a name between them
    // is passed over. Open must be a real boolean, so the string (true) leaves the popup closed.
    const Case cases[] = {
        {"<< /Subtype /Popup /Parent 20 0 R /Rect [0 0 5 5] /Open true >>", PopupState::Open},
        {"<< /Subtype /Popup /Rect [0 0 5 5] >>", PopupState::Closed},
        {"<< /Subtype /Popup /Parent 21 0 R /Rect [0 0 5 5] >>", PopupState::None},
        {"<< /Subtype /Popup /Parent << >> /Rect [0 0 5 5] >>", PopupState::None},
        {"<< /Subtype /Popup /Rect [0 0 5] >>", PopupState::None},
        {"<< /Subtype /Popup /Rect [0 /x 0 5 5] /Open (true) >>", PopupState::Closed},
        {"<< /Subtype /Text /Rect [0 0 5 5] >>", PopupState::None},
    };
    for (const auto& c : cases) {
        const auto record = single("/Subtype /Text /Popup 30 0 R", [&](PdfBuilder& b) {
            b.object(30, c.popup);
            // Object 21 exists so that the foreign Parent is a real annotation and not a dangling
            // reference.
            b.object(21, "<< /Subtype /Text >>");
        });
        EXPECT_EQ(record.popup, c.expected) << c.popup;
    }
}

TEST(Annotations, RepliesAndReplacementText) {
    // The top edges fall from 50 to 10 in list order, so record i is object 20 + i and the checks
    // below can use plain indices. Objects 20 and 21 reply to each other.
    const auto report = annotate({"/Annots [20 0 R 21 0 R 22 0 R 23 0 R 24 0 R]", "/Annots [25 0 R]"}, [](PdfBuilder& b) {
        b.object(20, "<< /Subtype /Text /Rect [0 0 5 50] /IRT 21 0 R /NM (a) >>");
        b.object(21, "<< /Subtype /Text /Rect [0 0 5 40] /IRT 20 0 R /NM (b) >>");
        b.object(22, "<< /Subtype /StrikeOut /Rect [0 0 5 30] /NM (s) >>");
        b.object(23, "<< /Subtype /Caret /Rect [0 0 5 20] /IRT 22 0 R /RT /Group /Contents (new words) >>");
        b.object(24, "<< /Subtype /Text /Rect [0 0 5 10] /IRT 23 0 R >>");
        b.object(25, "<< /Subtype /Text /Rect [0 0 5 10] /IRT 22 0 R /RT /Group >>");
    });
    ASSERT_EQ(where(report.annotations), "Text@0.0,Text@0.1,StrikeOut@0.2,Caret@0.3,Text@0.4,Text@1.0");
    const auto& r = report.annotations;
    // A cycle of replies loses its links on both sides, so following links upwards comes to an
    // end. The name of the target, "b", is still kept.
    EXPECT_FALSE(r[0].in_reply_to);
    EXPECT_FALSE(r[1].in_reply_to);
    EXPECT_EQ(r[0].in_reply_to_name, "b");
    // The Caret is grouped with the StrikeOut, which had no Contents of its own and receives the
    // Caret's text as the replacement.
    EXPECT_EQ(r[2].contents, "new words");
    ASSERT_TRUE(r[3].in_reply_to);
    EXPECT_EQ(r[3].in_reply_to->position, 2u);
    ASSERT_TRUE(r[4].in_reply_to);
    EXPECT_EQ(r[4].in_reply_to->position, 3u);
    // A group reply on another page than its target loses the link and the name.
    EXPECT_FALSE(r[5].in_reply_to);
    EXPECT_FALSE(r[5].in_reply_to_name);
}

TEST(Annotations, OrderByPageThenTopEdge) {
    std::vector<AnnotationRecord> records(4);
    // Here the fourth number of rect is the top edge. Record 3 with 0.0 must precede record 2 with
    // -0.0, although the two compare equal as floats and 2 comes earlier, so a plain stable sort
    // by falling top would not pass. Record 0 is last because its page is later.
    const float tops[] = {1, 5, -0.0f, 0.0f};
    for (std::size_t i = 0; i < 4; ++i) {
        records[i].subtype = std::to_string(i);
        records[i].rect = {0, 0, 1, tops[i]};
        records[i].position = i;
    }
    records[0].page_index = 1;
    order_annotations(records);
    EXPECT_EQ(where(records), "1@0.1,3@0.3,2@0.2,0@1.0");
}

TEST(Annotations, AllowanceOfSixtyFourMebibytes) {
    // Each Text annotation charges its 1 MiB Contents (shared through one object): the 64th passes
    // the allowance, and no later annotation gets a record; links and attachments still do.
    std::string annots;
    for (int i = 0; i < 70; ++i) annots += fmt::format("{} 0 R ", 100 + i);
    annots += "200 0 R 201 0 R";
    const auto report = annotate({"/Annots [" + annots + "]"}, [](PdfBuilder& b) {
        // One shared string keeps the test file near 1 MiB instead of 70, while it is still
        // charged anew for each annotation that refers to it.
        b.object(20, "(" + std::string(1'048'576, 'c') + ")");
        for (int i = 0; i < 70; ++i) b.object(100 + i, "<< /Subtype /Text /Contents 20 0 R >>");
        b.object(200, "<< /Subtype /Link /Dest [3 0 R /Fit] >>");
        b.object(201, "<< /Subtype /FileAttachment /FS (f.txt) /Contents (file) >>");
    });
    // The 64th text would bring the sum to 64 * 1,048,576 bytes, exactly 64 MiB, and already gets
    // no record, which leaves 63.
    EXPECT_EQ(report.annotations.size(), 63u);
    EXPECT_EQ(report.links.size(), 1u);
    ASSERT_EQ(report.attachments.size(), 1u);
    // The attachment takes its name from Contents here, not from the file name in FS.
    EXPECT_EQ(report.attachments[0].name, "file");
    // Records dropped for the allowance leave no warning in the report.
    EXPECT_TRUE(report.warnings.empty());
}

}  // namespace
}  // namespace leafmill::inspect::test
