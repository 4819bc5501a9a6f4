// The open driver: refusals, page geometry, the order of the two readers, warnings, and the
// document-level topics of the report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "inspect/page_geometry.hpp"
#include "inspect_test_support.hpp"
#include "leafmill/inspect/open.hpp"

namespace leafmill::inspect::test {
namespace {

// Runs open_and_inspect on PDFs built in memory and checks the refusal or the report that comes
// back, with separate tables for make_page_record and version_text. open_file finishes a builder
// and passes the bytes to open_bytes, which makes the call and wraps the result. The expected
// outcome has three parts that the tests check together: the pages, which come from the renderer,
// the reader that supplied the structure, and the warnings. Hooks in InspectOptions make one
// reader attempt throw, so that the fallback can be tested without a file that crashes it.
struct Opened {
    std::expected<OpenedDocument, OpenError> result;
    // Valid only when the open succeeded, since it reads the expected's value without checking;
    // tests assert `result` first where a refusal is possible.
    const InspectionReport& report() const { return result->report; }
};

// A missing password and an empty one are different inputs, hence the optional: the first leads to
// PasswordRequired, the second to WrongPassword.
Opened open_bytes(const weft::SharedBuffer& bytes, const std::optional<std::string>& password = std::nullopt,
                  const InspectOptions& options = {}) {
    return {open_and_inspect(bytes, password, options)};
}

// Works on a copy of the builder, so the caller can finish the same builder again, as
// PagesAndLabels does for the file size.
Opened open_file(PdfBuilder b, const std::string& trailer = "/Root 1 0 R", const InspectOptions& options = {}) {
    return open_bytes(finished(std::move(b), trailer), std::nullopt, options);
}

// Gives "opened" for a success and "-" where the error has no message, so each outcome can be
// compared as one string.
std::string error_text(const Opened& opened) {
    if (opened.result) return "opened";
    return fmt::format("{} {}", open_error_kind_name(opened.result.error().kind), opened.result.error().message.value_or("-"));
}

TEST(PageGeometry, RecordsFromTheRenderersBoxes) {
    const double nan = std::nan("");
    // The smallest float that, multiplied by 0.21f, reaches 1. Plain 1 / 0.21f falls just short
    // after rounding, as the last two checks of this test confirm.
    const float r_next = std::nextafter(1.0f / 0.21f, std::numeric_limits<float>::infinity());
    struct Case {
        const char* name;
        // Media box, crop box, user unit and quarter turns, in that order.
        PageBoxes boxes;
        PageBox box;
        PageSize size;
        std::uint16_t rotation;
    };
    // The crop of 300 by 400 at three turns gives a size of 400 by 300, while the box stays
    // unrotated. A crop outside the media box collapses to a point and the size falls back to 612
    // by 792, here doubled by the unit and swapped to 1584 by 1224. A width of 1/4096 counts as
    // empty, but 2/4096 is kept and raised to 1. A negative unit gives a plain 612 by 792, not
    // swapped despite the turn. A NaN edge gives way to the other box's value.
    const Case cases[] = {
        {"letter", {{0, 0, 612, 792}, {0, 0, 612, 792}, 1, 0}, {0, 0, 612, 792}, {612, 792}, 0},
        {"rotated letter", {{0, 0, 612, 792}, {0, 0, 612, 792}, 1, 1}, {0, 0, 612, 792}, {792, 612}, 90},
        {"upside down", {{0, 0, 612, 792}, {0, 0, 612, 792}, 1, 2}, {0, 0, 612, 792}, {612, 792}, 180},
        {"crop inside media", {{0, 0, 612, 792}, {10, 20, 310, 420}, 1, 3}, {10, 20, 310, 420}, {400, 300}, 270},
        {"crop outside media", {{0, 0, 612, 792}, {700, 800, 900, 1000}, 2, 1}, {700, 800, 700, 800}, {1584, 1224}, 90},
        {"1 x 1 at user unit 0.5", {{0, 0, 1, 1}, {0, 0, 1, 1}, 0.5f, 0}, {0, 0, 1, 1}, {1, 1}, 0},
        {"1/4096 wide", {{0, 0, 1.0 / 4096, 100}, {0, 0, 1.0 / 4096, 100}, 1, 0}, {0, 0, 1.0f / 4096, 100}, {612, 792}, 0},
        {"2/4096 wide", {{0, 0, 2.0 / 4096, 100}, {0, 0, 2.0 / 4096, 100}, 1, 0}, {0, 0, 2.0f / 4096, 100}, {1, 100}, 0},
        {"next float up", {{0, 0, 0.1, 0.1}, {0, 0, 0.1, 0.1}, 0.21f, 0}, {0, 0, 0.1f, 0.1f}, {r_next * 0.21f, r_next * 0.21f}, 0},
        {"infinite", {{0, 0, 1e300, 792}, {0, 0, 1e300, 792}, 1, 0}, {0, 0, std::numeric_limits<float>::infinity(), 792}, {612, 792}, 0},
        {"negative user unit", {{0, 0, 612, 792}, {0, 0, 612, 792}, -1, 1}, {0, 0, 612, 792}, {612, 792}, 90},
        {"NaN edges ignored", {{nan, 0, 612, nan}, {0, nan, nan, 792}, 1, 0}, {0, 0, 612, 792}, {612, 792}, 0},
    };
    for (const auto& c : cases) {
        const PageRecord record = make_page_record(c.boxes, "1");
        // Compared exactly, without a tolerance, because the last bit matters in the "next float
        // up" case.
        EXPECT_EQ(record.box.x0, c.box.x0) << c.name;
        EXPECT_EQ(record.box.y0, c.box.y0) << c.name;
        EXPECT_EQ(record.box.x1, c.box.x1) << c.name;
        EXPECT_EQ(record.box.y1, c.box.y1) << c.name;
        EXPECT_EQ(record.size.width, c.size.width) << c.name;
        EXPECT_EQ(record.size.height, c.size.height) << c.name;
        EXPECT_EQ(record.rotation, c.rotation) << c.name;
    }
    EXPECT_GE(r_next * 0.21f, 1.0f);
    EXPECT_LT((1.0f / 0.21f) * 0.21f, 1.0f);
}

TEST(OpenAndInspect, VersionText) {
    EXPECT_EQ(version_text("Pdf17"), "1.7");
    EXPECT_EQ(version_text("Pdf20"), "2.0");
    // With a single digit there is nothing to split, so the text comes back unchanged.
    EXPECT_EQ(version_text("Pdf1"), "Pdf1");
    auto b = PdfBuilder::simple();
    // The new header is nine bytes long, like the part cut off, so object offsets the builder has
    // already noted stay right.
    b.text = "%PDF-1.4\n" + b.text.substr(9);
    const auto header_only = open_file(b);
    ASSERT_TRUE(header_only.result);
    EXPECT_EQ(header_only.report().version, "1.4");
    PdfBuilder catalog_version;
    // Here the version comes from the catalog's /Version entry.
    catalog_version.object(1, "<< /Type /Catalog /Pages 2 0 R /Version /2.0 >>");
    catalog_version.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    catalog_version.object(3, "<< /Type /Page /Parent 2 0 R >>");
    EXPECT_EQ(open_file(catalog_version).report().version, "2.0");
}

TEST(OpenAndInspect, Refusals) {
    EXPECT_EQ(error_text(open_bytes(std::make_shared<const weft::Bytes>(weft::to_bytes("just some text\n")))),
              "Unreadable no readable page tree or cross-reference data was found");
    // The page tree is readable but empty, which is refused with a message of its own.
    PdfBuilder empty;
    empty.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    empty.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    EXPECT_EQ(error_text(open_file(empty)), "Unreadable the document has no pages");

    const auto locked = encrypted(PdfBuilder::simple());
    EXPECT_EQ(error_text(open_bytes(locked)), "PasswordRequired -");
    // An empty password counts as an attempt, so the answer is no longer that one is required.
    EXPECT_EQ(error_text(open_bytes(locked, "")), "WrongPassword -");
    EXPECT_EQ(error_text(open_bytes(locked, "wrong")), "WrongPassword -");
    // Either password opens the file, and the own reader handles the decryption without falling
    // back.
    for (const char* password : {"user", "owner"}) {
        const auto opened = open_bytes(locked, password);
        ASSERT_TRUE(opened.result) << password;
        EXPECT_TRUE(opened.report().encrypted);
        EXPECT_EQ(opened.result->source, StructureSource::Reader);
        // The encrypted flag has to come out the same when only the compatibility reader is used.
        EXPECT_EQ(open_bytes(locked, password, {SourceChoice::CompatOnly, {}, {}}).result->report.encrypted, true);
    }
}

TEST(OpenAndInspect, PagesAndLabels) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /UserUnit 2 >>");
    const auto opened = open_file(b);
    ASSERT_TRUE(opened.result);
    const auto& pages = opened.report().pages;
    ASSERT_EQ(pages.size(), 2u);
    // Without page labels in the file, pages are named by their position, counted from 1.
    EXPECT_EQ(pages[0].label, "1");
    EXPECT_EQ(pages[1].label, "2");
    // The box keeps the unrotated width of 612, while the size below is what is seen after the
    // quarter turn.
    EXPECT_EQ(pages[0].box.x1, 612.0f);
    EXPECT_EQ(pages[0].size.width, 792.0f);
    EXPECT_EQ(pages[0].size.height, 612.0f);
    EXPECT_EQ(pages[0].rotation, 90);
    // 100 units at a user unit of 2.
    EXPECT_EQ(pages[1].size.width, 200.0f);
    EXPECT_EQ(opened.report().file_size, finished(b)->size());
    EXPECT_EQ(opened.result->source, StructureSource::Reader);
    EXPECT_TRUE(opened.report().warnings.empty());
}

TEST(OpenAndInspect, FallsBackToTheCompatibilityReaderSilently) {
    const auto info_title = [](const Opened& o) { return o.result ? o.report().title.value_or("-") : "refused"; };
    // A one-page file with a title, which shows whether document information survives the change
    // of reader.
    auto titled = [] {
        auto b = PdfBuilder::simple();
        b.object(4, "<< /Title (Kept) >>");
        return b;
    };
    {
        // Repaired by the own reader (the table's offsets are shifted): compat, no warning.
        auto b = titled();
        b.table("/Root 1 0 R /Info 4 0 R");
        // The cross-reference offset points nowhere useful: the own reader rebuilds with warnings.
        b.startxref(5);
        // The table and the start offset were written by hand above, so the bytes are taken as
        // they are instead of going through open_file.
        const auto opened = open_bytes(b.buffer());
        ASSERT_TRUE(opened.result);
        EXPECT_EQ(opened.result->source, StructureSource::Compat);
        EXPECT_EQ(opened.report().warnings, std::vector<std::string>{});
        EXPECT_EQ(info_title(opened), "Kept");
    }
    {
        // An object the inspection reads fails to load with the own reader.
        auto b = titled();
        // Too deep for the own reader to convert, but only /Extra names it and the inspection does
        // not read that entry, so the result still comes from the own reader.
        b.object(5, std::string(127, '[') + "<< /A << /B 1 >> >>" + std::string(127, ']'));
        const auto opened = open_file(b, "/Root 1 0 R /Info 4 0 R /Extra 5 0 R");
        ASSERT_TRUE(opened.result);
        EXPECT_EQ(opened.result->source, StructureSource::Reader);
        PdfBuilder deep = PdfBuilder::simple();
        // Here the title leads to the deep object, so the inspection does read it and the own
        // reader's attempt is given up.
        deep.object(6, "<< /Title 7 0 R >>");
        deep.object(7, std::string(128, '[') + "<< /A 1 >>" + std::string(128, ']'));
        const auto failed = open_file(deep, "/Root 1 0 R /Info 6 0 R");
        ASSERT_TRUE(failed.result);
        EXPECT_EQ(failed.result->source, StructureSource::Compat);
        EXPECT_TRUE(failed.report().warnings.empty());
    }
    {
        // The renderer counts a page the structure walk does not (a kid without /Type).
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R >>");
        b.object(4, "<< /Parent 2 0 R /MediaBox [0 0 100 100] >>");
        const auto opened = open_file(b);
        ASSERT_TRUE(opened.result);
        // Both pages are reported, because the page list follows the renderer; the differing count
        // only decides which reader supplies the structure.
        EXPECT_EQ(opened.report().pages.size(), 2u);
        EXPECT_EQ(opened.result->source, StructureSource::Compat);
    }
    {
        // A crash inside the own-reader attempt.
        InspectOptions options;
        // Thrown from inside the attempt, the exception must neither escape nor leave a warning,
        // since the second reader can still do the work.
        options.in_reader_attempt = [] { throw std::runtime_error("reader boom"); };
        const auto opened = open_file(titled(), "/Root 1 0 R /Info 4 0 R", options);
        ASSERT_TRUE(opened.result);
        EXPECT_EQ(opened.result->source, StructureSource::Compat);
        EXPECT_TRUE(opened.report().warnings.empty());
        EXPECT_EQ(info_title(opened), "Kept");
    }
}

TEST(OpenAndInspect, StructureWarnings) {
    {
        InspectOptions options;
        options.before_compat_attempt = [] { throw std::runtime_error("boom"); };
        // With the own reader left out there is nothing to fall back on, so the crash leads to a
        // warning and no structure source.
        options.sources = SourceChoice::CompatOnly;
        const auto opened = open_file(PdfBuilder::simple(), "/Root 1 0 R", options);
        ASSERT_TRUE(opened.result);
        EXPECT_EQ(opened.report().warnings, std::vector<std::string>{"Document structure inspection crashed and was skipped: boom"});
        EXPECT_EQ(opened.result->source, StructureSource::None);
        // The pages do not depend on the structure readers and survive the crash.
        EXPECT_EQ(opened.report().pages.size(), 1u);
        // Something that is not a std::exception has no message to quote, so the warning uses a
        // fixed text.
        options.before_compat_attempt = [] { throw 7; };
        EXPECT_EQ(open_file(PdfBuilder::simple(), "/Root 1 0 R", options).report().warnings,
                  std::vector<std::string>{"Document structure inspection crashed and was skipped: unknown panic"});
    }
    {
        // The own reader opens with a warning and qpdf refuses the /Encrypt entry.
        const auto opened = open_file(PdfBuilder::simple(), "/Root 1 0 R /Encrypt 5");
        ASSERT_TRUE(opened.result);
        ASSERT_EQ(opened.report().warnings.size(), 1u);
        // Only the fixed beginning is compared, because what follows includes qpdf's own wording.
        EXPECT_TRUE(opened.report().warnings[0].starts_with(
            "Some document structure (bookmarks, comments, fields) could not be read: document"));
        EXPECT_NE(opened.report().warnings[0].find("/Encrypt in trailer dictionary is not a dictionary"), std::string::npos);
        EXPECT_EQ(opened.result->source, StructureSource::None);
    }
    {
        // Lost revisions: the renderer and the own reader rebuild; the warning comes last.
        PdfBuilder first = PdfBuilder::simple();
        first.object(4, "<< /Title (Lost) >>");
        // table() returns the offset that startxref() has to write, so the first revision is
        // complete in itself before the second is added.
        first.startxref(first.table("/Root 1 0 R /Info 4 0 R"));
        std::string text = first.text;
        // Offsets are taken from the length of the text just before each part is added; adding
        // anything earlier in the file needs no change here.
        const std::uint64_t catalog = text.size();
        text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Lang (en) >>\nendobj\n";
        const std::uint64_t table = text.size();
        // This table covers only objects 0 and 1 and has no /Prev, so the page objects of the
        // first revision can be found only by rebuilding.
        text += fmt::format("xref\n0 2\n0000000000 65535 f \n{:010} 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\n", catalog);
        text += fmt::format("startxref\n{}\n%%EOF\n", table);
        const auto opened = open_bytes(std::make_shared<const weft::Bytes>(text.begin(), text.end()));
        ASSERT_TRUE(opened.result);
        EXPECT_EQ(opened.result->source, StructureSource::Reader);
        ASSERT_FALSE(opened.report().warnings.empty());
        // Warnings from the readers may stand before this one, so the test looks at the last and
        // not at the count.
        EXPECT_EQ(opened.report().warnings.back(),
                  "This file's last update has no link (/Prev) to its earlier revisions; its pages were found by "
                  "rebuilding the cross-reference data.");
    }
}

TEST(OpenAndInspect, DocumentInformationAndCatalogTopics) {
    // The doubled backslashes put the octal escape for a NUL byte into the PDF string. NULs and
    // spaces are trimmed from the ends, which leaves "Spaced"; an author of blanks only becomes no
    // author at all.
    std::string info = "<< /Title (\\000 Spaced \\000) /Author (   ) /Producer /NameProducer /CreationDate (D:2020) "
                       "/Custom (value) /Number 5 ";
    // Together with /Custom this makes 301 text entries, more than the 256 that are kept.
    for (int i = 0; i < 300; ++i) info += fmt::format("/K{} (v) ", i);
    info += ">>";
    // The longest base that is accepted; the next test uses one byte more.
    const std::string base8192(8192, 'b');
    auto b = pages_file(2, "/MarkInfo << /Marked true >> /URI << /Base (" + base8192 +
                               ") >> /Names << /EmbeddedFiles 20 0 R /JavaScript 99 0 R >> "
                               "/Collection << /View /T /D (second.txt) >> /OpenAction [4 0 R /Fit]");
    b.object(10, info);
    // Names and values alternate. The third value is a number and not a file specification, but it
    // still gives an attachment with just its name.
    b.object(20, "<< /Names [(first.txt) 21 0 R (second.txt) 22 0 R (third) 7] >>");
    b.object(21, "<< /Type /Filespec /UF (uni.txt) /F (plain.txt) /Desc (about) /EF << /F 23 0 R >> >>");
    // No file name here, so the key from the name tree is used.
    b.object(22, "<< /Type /Filespec /EF << /UF 24 0 R >> >>");
    b.stream(23, "/Params << /Size 1234 >>", "abc");
    // The bytes are not compressed data at all; the size of 4 shows that the stored length is
    // reported without decoding.
    b.stream(24, "/Filter /FlateDecode", "xyz!");
    const auto opened = open_file(b, "/Root 1 0 R /Info 10 0 R");
    ASSERT_TRUE(opened.result);
    const auto& r = opened.report();
    EXPECT_EQ(r.title, "Spaced");
    EXPECT_EQ(r.author, std::nullopt);
    EXPECT_EQ(r.producer, "NameProducer");
    ASSERT_EQ(r.custom_metadata.size(), 256u);
    EXPECT_EQ(r.custom_metadata[0].key, "Custom");
    // /Number 5 stood between /Custom and /K0 in the source and is missing here, because its value
    // is not text.
    EXPECT_EQ(r.custom_metadata[1].key, "K0");
    EXPECT_TRUE(r.marked);
    EXPECT_EQ(r.uri_base, base8192);
    // The /JavaScript entry under /Names points at a missing object, and its presence alone sets
    // the flag.
    EXPECT_TRUE(r.has_javascript);
    ASSERT_EQ(r.attachments.size(), 3u);
    EXPECT_EQ(r.attachments[0].name, "uni.txt");
    // The size stated in /Params wins over the three bytes actually stored.
    EXPECT_EQ(r.attachments[0].size, 1234);
    EXPECT_EQ(r.attachments[0].description, "about");
    EXPECT_TRUE(r.attachments[0].has_description_key);
    EXPECT_EQ(r.attachments[1].name, "second.txt");
    EXPECT_EQ(r.attachments[1].size, 4);
    EXPECT_EQ(r.attachments[2].name, "third");
    EXPECT_EQ(r.attachments[2].size, std::nullopt);
    // For a file from the name tree the origin holds its key there, not a place on a page.
    EXPECT_EQ(std::get<std::string>(r.attachments[1].origin), "second.txt");
    ASSERT_TRUE(r.collection);
    EXPECT_EQ(r.collection->view, CollectionView::Tile);
    // /D names second.txt, which is turned into that attachment's index in the list.
    EXPECT_EQ(r.collection->initial_attachment, 1u);
    ASSERT_TRUE(r.open_destination);
    // Object 4 is the second page, so its index is 1.
    EXPECT_EQ(r.open_destination->page_index, 1u);
    EXPECT_TRUE(std::holds_alternative<ViewFit>(r.open_destination->view));
}

TEST(OpenAndInspect, CatalogTopicEdgeCases) {
    struct Case {
        const char* catalog;
        // Each case checks its own part of the report, so the table holds functions instead of
        // expected values.
        std::function<void(const InspectionReport&)> check;
    };
    const std::string base8193(8193, 'b');
    // /Marked must be a boolean, not a string. Page numbers count from 0, so [1 /Fit] is beyond a
    // one-page file and gives no destination. /Tile is not the code /T, and the view falls back to
    // Details. A JavaScript open action sets the flag but gives no destination.
    const std::vector<Case> cases = {
        {"/MarkInfo << /Marked (true) >>", [](const auto& r) { EXPECT_FALSE(r.marked); }},
        {"/OpenAction << /S /URI /URI (http://x/) >>", [](const auto& r) { EXPECT_FALSE(r.open_destination); }},
        {"/OpenAction << /S /JavaScript /JS (x) >>",
         [](const auto& r) {
             EXPECT_TRUE(r.has_javascript);
             EXPECT_FALSE(r.open_destination);
         }},
        {"/OpenAction << /S /GoTo /D [0 /XYZ 1 2 3] >>", [](const auto& r) { EXPECT_EQ(r.open_destination->page_index, 0u); }},
        {"/OpenAction [1 /Fit]", [](const auto& r) { EXPECT_FALSE(r.open_destination); }},
        {"/Collection << /View /Tile >>",
         [](const auto& r) {
             EXPECT_EQ(r.collection->view, CollectionView::Details);
             EXPECT_FALSE(r.collection->initial_attachment);
         }},
        {"/URI << /Base <FF> >>", [](const auto& r) { EXPECT_FALSE(r.uri_base); }},
    };
    for (const auto& c : cases) {
        const auto opened = open_file(pages_file(1, c.catalog));
        // Needed before check(), which reads the report of a successful open.
        ASSERT_TRUE(opened.result) << c.catalog;
        c.check(opened.report());
    }
    // A base that is too long is dropped whole; it is not cut to the limit.
    auto b = pages_file(1, "/URI << /Base (" + base8193 + ") >>");
    EXPECT_FALSE(open_file(b).report().uri_base);
}

}  // namespace
}  // namespace leafmill::inspect::test
