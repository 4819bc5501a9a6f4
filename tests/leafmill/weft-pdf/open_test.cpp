/*
 * Opens small PDF files built in memory and checks what the opener recovers from sound, damaged
 * and oddly structured ones. A test assembles file text, often with a builder that records object
 * offsets, then breaks one part of it, such as the header, the table, the offsets or the trailer.
 * The text goes through one helper that yields either a document or an error string. Tests then
 * compare the exact warnings, the trailer and objects written back as PDF syntax, so a change in
 * recovery path shows up even when the objects still load.
 */
#include <gtest/gtest.h>

#include "cos/document/objects.hpp"
#include "cos/document/open.hpp"
#include "cos/write_object.hpp"
#include "pdf_builder.hpp"
#include "pdf_test_support.hpp"

namespace weft::test {
namespace {

// Holds either a document and an empty error, or a null document and the error text. Tests assert
// on the document before using it and print the error if it is null.
struct Opened {
    std::shared_ptr<PdfDocument> doc;
    std::string error;
    // Returns a copy, and an empty list when opening failed, so it can be called without checking
    // the document.
    std::vector<std::string> warnings() const { return doc ? *doc->warnings : std::vector<std::string>{}; }
};

Opened open_text(const std::string& text) {
    auto result = open_document(std::make_shared<const Bytes>(text.begin(), text.end()), std::nullopt);
    if (!result) return {nullptr, error_text(result.error())};
    return {*result, ""};
}

// A load failure comes back as its error text, so one string comparison covers both outcomes and a
// mismatch shows the reason.
std::string object_text(const PdfDocument& doc, std::uint32_t number) {
    const auto loaded = load_object(doc, number);
    return loaded ? write_pdf_syntax(**loaded) : error_text(loaded.error());
}

std::string simple_file() {
    PdfBuilder b = PdfBuilder::simple();
    b.startxref(b.table("/Root 1 0 R"));
    return b.text;
}

TEST(OpenDocument, ReadsAnUndamagedFileWithoutWarnings) {
    const Opened opened = open_text(simple_file());
    ASSERT_TRUE(opened.doc) << opened.error;
    EXPECT_EQ(opened.warnings(), std::vector<std::string>{});
    EXPECT_EQ(opened.doc->version, "1.7");
    EXPECT_FALSE(opened.doc->rebuilt_without_prev);
    // Objects 1 to 3 are in use, so 4 is the first free number.
    EXPECT_EQ(opened.doc->next_object_number, 4U);
    EXPECT_EQ(object_text(*opened.doc, 3), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    // A number the file does not define loads as the null object, not as an error.
    EXPECT_EQ(object_text(*opened.doc, 9), "null");
    EXPECT_TRUE(std::holds_alternative<XrefQuickIndex>(*opened.doc->xref_index));
}

TEST(OpenDocument, HeaderAndVersionForms) {
    // Cuts nine bytes, the length of "%PDF-1.7\n", so that a prefix of the same length leaves the
    // table's offsets correct. The "1" and "1.10" prefixes are 8 and 10 bytes long, which shifts
    // the body by one byte; the documents must open all the same.
    const std::string body = simple_file().substr(9);
    struct Case {
        std::string prefix;
        std::string version;
        std::uint64_t header_offset;
    };
    // At most one digit after the point is kept, so 1.10 reads as 1.1. In the last case the five
    // bytes of "%PDF-" start at 1019 and end exactly at byte 1024, the furthest place where the
    // header is still found.
    for (const auto& c : std::vector<Case>{{"%PDF-1.4\n", "1.4", 0},
                                           {"%PDF-2.0 ", "2.0", 0},
                                           {"%PDF-1\n\n", "1", 0},
                                           {"%PDF-1.10\n", "1.1", 0},
                                           {std::string(100, 'j') + "%PDF-1.7\n", "1.7", 100},
                                           {std::string(1019, ' ') + "%PDF-1.7\n", "1.7", 1019}}) {
        const Opened opened = open_text(c.prefix + body);
        ASSERT_TRUE(opened.doc) << c.prefix << opened.error;
        EXPECT_EQ(opened.doc->version, c.version);
        EXPECT_EQ(opened.doc->header_offset, c.header_offset);
    }
    EXPECT_EQ(open_text("").error, "not a PDF file (no %PDF- header)");
    EXPECT_EQ(open_text("hello world").error, "not a PDF file (no %PDF- header)");
    // One more space puts the end of the marker at byte 1025, so the header counts as missing and
    // version 1.4 is assumed although the text says 1.7. Unlike "hello world" above, this input
    // contains an object, and so it still opens.
    const Opened late = open_text(std::string(1020, ' ') + "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n");
    ASSERT_TRUE(late.doc) << late.error;
    EXPECT_EQ(late.doc->version, "1.4");
    EXPECT_EQ(late.warnings().front(), "the %PDF- header is missing; reading the file as PDF 1.4");
}

TEST(OpenDocument, JunkBeforeTheHeaderRetriesOffsetsFromTheHeader) {
    const Opened opened = open_text(std::string(12, 'x') + simple_file());
    ASSERT_TRUE(opened.doc) << opened.error;
    EXPECT_EQ(opened.doc->header_offset, 12U);
    // The offset as counted from the header. In the file with junk it falls 12 bytes short of the
    // real table, so the first attempt fails there, and the warning names this unshifted number
    // twice.
    const std::uint64_t table = simple_file().find("xref");
    EXPECT_EQ(opened.warnings(),
              std::vector<std::string>{fmt::format("xref at {} unreadable (syntax error at byte {}: expected object header); "
                                                   "retrying relative to the header",
                                                   table, table)});
    EXPECT_EQ(object_text(*opened.doc, 2), "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
}

TEST(OpenDocument, TruncatedFileIsRebuiltFromHeaders) {
    std::string text = simple_file();
    // Cuts off the table, the trailer and startxref, leaving just the header and the three
    // objects.
    text.resize(text.find("xref"));
    const Opened opened = open_text(text);
    ASSERT_TRUE(opened.doc) << opened.error;
    EXPECT_EQ(opened.warnings(),
              (std::vector<std::string>{
                  fmt::format("cross-reference data unreadable (syntax error at byte {}: no startxref); rebuilding from object headers",
                              text.size()),
                  "rebuilt cross-reference index from 3 object headers"}));
    // With no trailer left in the file, one is made up that holds just a reference to the catalog.
    EXPECT_EQ(write_pdf_syntax(PdfObject(opened.doc->trailer)), "<< /Root 1 0 R >>");
    EXPECT_EQ(object_text(*opened.doc, 2), "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
}

TEST(OpenDocument, ZeroedTableLeadsToARebuild) {
    std::string text = simple_file();
    const auto table = text.find("xref");
    const auto trailer = text.find("trailer");
    // Line breaks survive, so the damaged table still reads as separate runs of zeros.
    for (auto i = table; i < trailer; ++i)
        if (text[i] != '\n') text[i] = '0';
    const Opened opened = open_text(text);
    ASSERT_TRUE(opened.doc) << opened.error;
    ASSERT_EQ(opened.warnings().size(), 2U);
    // The first two lines, "xref" and "0 4", have become zeros that read as an object number and a
    // generation. With their line breaks they take 5 + 4 = 9 bytes, so 'obj' is missed at the
    // start of the third line.
    EXPECT_EQ(opened.warnings()[0],
              fmt::format("cross-reference data unreadable (syntax error at byte {}: expected 'obj'); rebuilding from object headers",
                          table + 9));
    EXPECT_EQ(opened.warnings()[1], "rebuilt cross-reference index from 3 object headers");
}

TEST(OpenDocument, WrongOffsetsAreFoundByTheFileSearch) {
    PdfBuilder b = PdfBuilder::simple();
    b.offsets[2] += 3;  // into the middle of object 2's header
    b.startxref(b.table("/Root 1 0 R"));
    const Opened opened = open_text(b.text);
    ASSERT_TRUE(opened.doc) << opened.error;
    // A wrong offset for a single object does not count as unreadable cross-reference data:
    // opening gives no warning, and the object is still found when it is loaded below.
    EXPECT_EQ(opened.warnings(), std::vector<std::string>{});
    EXPECT_EQ(object_text(*opened.doc, 2), "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
}

TEST(OpenDocument, ShiftedTableAddsTheObjectItLeavesOut) {
    // A table numbered from 0 whose first line is object 1's: object 3 has no line of its own.
    PdfBuilder b = PdfBuilder::simple();
    const std::uint64_t at = b.text.size();
    // Entries 0 and 1 both carry object 1's offset and entry 2 carries object 2's. Those two
    // objects therefore resolve as usual, and the warning counts just object 3.
    b.text += fmt::format("xref\n0 3\n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n", b.offsets[1], b.offsets[1],
                          b.offsets[2]);
    b.text += "trailer\n<< /Size 4 /Root 1 0 R >>\n";
    b.startxref(at);
    const Opened opened = open_text(b.text);
    ASSERT_TRUE(opened.doc) << opened.error;
    EXPECT_EQ(opened.warnings(),
              std::vector<std::string>{
                  "the cross-reference data leaves out 1 objects the file contains; located them by their object headers"});
    EXPECT_EQ(object_text(*opened.doc, 3), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
}

TEST(OpenDocument, PrevLoopStopsWithOneWarning) {
    PdfBuilder b = PdfBuilder::simple();
    // The text size is taken before the table is appended, so it is the offset of the table itself
    // and /Prev points back at its own section.
    const std::uint64_t at = b.table(fmt::format("/Root 1 0 R /Prev {}", b.text.size()));
    b.startxref(at);
    const Opened opened = open_text(b.text);
    ASSERT_TRUE(opened.doc) << opened.error;
    EXPECT_EQ(opened.warnings(), std::vector<std::string>{fmt::format("cross-reference chain loops at offset {}; stopped", at)});
}

TEST(OpenDocument, HybridFileReadsTheStreamForObjectsTheTableMarksFree) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    const std::uint64_t object4 = b.object(4, "(only in the stream)");
    // The stream: objects 0..4 with widths 1 2 1; object 3 is the stream itself.
    std::string rows;
    // Writes one four-byte row, with the middle field's high byte first: an offset of 300 becomes
    // the bytes 1 and 44. Offsets must stay below 65536 to fit.
    const auto row = [&](int type, std::uint64_t field2, int field3) {
        rows += static_cast<char>(type);
        rows += static_cast<char>(field2 >> 8);
        rows += static_cast<char>(field2 & 0xFF);
        rows += static_cast<char>(field3);
    };
    // Taken before the stream is appended, because the stream's own row has to contain its offset.
    const std::uint64_t stream_at = b.text.size();
    // Rows carry no object number; their order gives it, so the five rows must stand for objects 0
    // to 4 in turn.
    row(0, 0, 255);
    row(1, b.offsets[1], 0);
    row(1, b.offsets[2], 0);
    row(1, stream_at, 0);
    row(1, object4, 0);
    b.stream(3, "/Type /XRef /W [1 2 1] /Size 5", rows);
    const std::uint64_t table = b.text.size();
    // The table marks objects 3 and 4 as free. Their locations are known only from the stream that
    // /XRefStm names in the trailer.
    b.text += fmt::format("xref\n0 5\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n0000000000 00000 f \n"
                          "0000000000 00000 f \n",
                          b.offsets[1], b.offsets[2]);
    b.text += fmt::format("trailer\n<< /Size 5 /Root 1 0 R /XRefStm {} >>\n", stream_at);
    b.startxref(table);
    const Opened opened = open_text(b.text);
    ASSERT_TRUE(opened.doc) << opened.error;
    EXPECT_EQ(opened.warnings(), std::vector<std::string>{});
    EXPECT_EQ(object_text(*opened.doc, 4), "(only in the stream)");
    // Objects 3 and 4 are listed despite their free entries in the table, while object 0, free in
    // both places, is not.
    EXPECT_EQ(xref_object_numbers(*opened.doc->xref_index, opened.doc->bytes()), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST(OpenDocument, LostRevisionsRebuildWhenTheLastUpdateHasNoPrev) {
    // An update that rewrites the catalog but whose table lists only the catalog: the page tree
    // of the first revision is unreachable.
    PdfBuilder first = PdfBuilder::simple();
    first.startxref(first.table("/Root 1 0 R"));
    std::string text = first.text;
    const std::uint64_t catalog = text.size();
    text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Lang (en) >>\nendobj\n";
    const std::uint64_t table = text.size();
    // This table covers objects 0 and 1 and its trailer has no /Prev, so nothing leads from here
    // to objects 2 and 3.
    text += fmt::format("xref\n0 2\n0000000000 65535 f \n{:010} 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\n", catalog);
    // The text now has two startxref sections; the last one decides where reading begins.
    text += fmt::format("startxref\n{}\n%%EOF\n", table);
    const Opened opened = open_text(text);
    ASSERT_TRUE(opened.doc) << opened.error;
    EXPECT_TRUE(opened.doc->rebuilt_without_prev);
    // The text contains four object headers, but object 1 appears twice, so the count of 3 is of
    // distinct objects.
    EXPECT_EQ(opened.warnings(),
              (std::vector<std::string>{
                  "the file's last update has no /Prev link to its earlier revisions, so their objects (the page tree "
                  "among them) are unreachable through the cross-reference chain; rebuilding from object headers",
                  "rebuilt cross-reference index from 3 object headers"}));
    // Of the two copies of object 1 the later one wins, as the /Lang entry shows.
    EXPECT_EQ(object_text(*opened.doc, 1), "<< /Type /Catalog /Pages 2 0 R /Lang (en) >>");
    EXPECT_EQ(object_text(*opened.doc, 2), "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
}

TEST(OpenDocument, SizeRulesForTheNextObjectNumber) {
    // The next number is the larger of /Size and the highest object number plus one, here 4. So 9
    // is taken as it stands, while 3.0, a whole real worth 3, is raised to 4. A /Size of 3.5 is no
    // integer and is ignored. 4294967296 does not fit in 32 bits, so the result stops at
    // 4294967295 with a warning.
    for (const auto& [size, expected, warned] : std::vector<std::tuple<std::string, std::uint32_t, bool>>{
             {"4", 4, false}, {"9", 9, false}, {"3.0", 4, false}, {"3.5", 4, false}, {"4294967296", 4294967295U, true}}) {
        PdfBuilder b = PdfBuilder::simple();
        const std::uint64_t at = b.text.size();
        b.text += fmt::format("xref\n0 4\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n",
                              b.offsets[1], b.offsets[2], b.offsets[3]);
        b.text += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\n", size);
        b.startxref(at);
        const Opened opened = open_text(b.text);
        ASSERT_TRUE(opened.doc) << size << opened.error;
        EXPECT_EQ(opened.doc->next_object_number, expected) << size;
        const auto& w = opened.warnings();
        // Comparing with the flag tests both directions: the warning must appear for the oversized
        // value and must be absent for the others.
        EXPECT_EQ(!w.empty() && w.back() == "exhausted trailer /Size; new objects use unused object numbers", warned) << size;
    }
}

TEST(OpenDocument, RebuildPrefersTheLaterCatalogTrailer) {
    std::string text = "%PDF-1.7\n";
    text += "1 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n";
    text += "2 0 obj\n<< /Kind /NotACatalog >>\nendobj\n";
    text += "3 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    // This trailer is passed over because its root is not a catalog, and nothing of it is merged
    // into the result: /Size comes out as 4, not 9.
    text += "trailer\n<< /Root 2 0 R /Size 9 >>\n";
    text += "trailer\n<< /Root 1 0 R /Size 4 >>\n";
    const Opened opened = open_text(text);
    ASSERT_TRUE(opened.doc) << opened.error;
    EXPECT_EQ(write_pdf_syntax(PdfObject(opened.doc->trailer)), "<< /Root 1 0 R /Size 4 >>");

    // Without any trailer the root comes from the object whose /Type is /Catalog, even if that
    // catalog has no /Pages.
    const Opened catalog_only = open_text("%PDF-1.7\n12 0 obj\n<< /Type /Catalog >>\nendobj\n");
    ASSERT_TRUE(catalog_only.doc) << catalog_only.error;
    EXPECT_EQ(write_pdf_syntax(PdfObject(catalog_only.doc->trailer)), "<< /Root 12 0 R >>");
    // Objects without a catalog and a file without objects are separate failures with their own
    // texts. Both report byte 0, as no single place in the file is to blame.
    EXPECT_EQ(open_text("%PDF-1.7\n12 0 obj\n<< /Type /Page >>\nendobj\n").error,
              "syntax error at byte 0: no document catalog found");
    EXPECT_EQ(open_text("%PDF-1.7\nnothing here\n").error, "syntax error at byte 0: no objects found");
}

}  // namespace
}  // namespace weft::test
