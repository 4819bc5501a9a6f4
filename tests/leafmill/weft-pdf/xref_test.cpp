/*
 * Checks the cross-reference readers on small tables and streams. `read_both` runs one section
 * through the quick reader and through the collecting one and turns both results into short
 * strings, so a test can compare them with each other and with the expected text. The quick reader
 * may call a section unsuitable where the collecting one still reads it. The chain tests start a
 * step earlier, from `startxref`, and look at the errors and warnings met on the way through
 * `/Prev`.
 */
#include <gtest/gtest.h>

#include "cos/document/document.hpp"
#include "cos/document/xref_chain.hpp"
#include "pdf_builder.hpp"
#include "pdf_test_support.hpp"

namespace weft::test {
namespace {

PdfDocument document_of(const std::string& text) {
    PdfDocument doc;
    doc.buffer = std::make_shared<const Bytes>(text.begin(), text.end());
    return doc;
}

// Writes `f65535` for a free entry with its generation, `n0@17` for generation 0 at offset 17,
// `c7#4` for index 4 in object stream 7, and `-` for no entry.
std::string describe(const std::optional<XrefEntry>& e) {
    if (!e) return "-";
    if (e->is_free()) return fmt::format("f{}", e->generation);
    if (e->is_in_use()) return fmt::format("n{}@{}", e->generation, e->offset);
    return fmt::format("c{}#{}", e->stream_object(), e->index_in_stream());
}

// Reads a section both ways: the quick reader's entries (or "unsuitable"/error) and the collected map.
struct BothReads {
    std::string quick;
    std::string collected;
    // Object numbers the collecting reader marks as in doubt, such as one repeated with another
    // offset or one in use at offset 0.
    std::vector<std::uint32_t> disputed;
    std::vector<std::string> warnings;
};

// Describes objects 0 to `up_to` inclusive, each followed by a space, so an `up_to` of 3 gives
// four fields and a trailing space. An error message takes the place of the fields. Lookups in the
// quick section need the document's bytes, so they are done here while `doc` is alive.
BothReads read_both(const std::string& text, std::uint64_t offset, std::uint32_t up_to) {
    const PdfDocument doc = document_of(text);
    BothReads out;
    auto quick = read_xref_section(doc, offset);
    if (auto* read = std::get_if<XrefSectionRead>(&quick)) {
        for (std::uint32_t n = 0; n <= up_to; ++n) out.quick += describe(xref_section_entry(read->section, n, doc.bytes())) + " ";
    } else if (std::holds_alternative<Unsuitable>(quick)) {
        out.quick = "unsuitable";
    } else {
        out.quick = error_text(std::get<PdfError>(quick));
    }
    XrefEntryMap map;
    std::uint64_t counter = 0;
    const auto collected = collect_xref_section(doc, offset, map, out.disputed, counter, out.warnings);
    if (!collected) {
        out.collected = error_text(collected.error());
    } else {
        for (std::uint32_t n = 0; n <= up_to; ++n) {
            const auto found = map.find(n);
            out.collected += describe(found == map.end() ? std::nullopt : std::optional(found->second)) + " ";
        }
    }
    return out;
}

TEST(XrefTable, LinesAreTokensInBothReaders) {
    const std::string head = "xref\n0 3\n";
    const std::string tail = "trailer\n<< /Size 3 >>\n";
    // Rows of 19, 20 and 16 bytes: the width and padding do not matter to the quick reader as long
    // as the rows of one table are equally long.
    for (const std::string& lines : {std::string("0000000000 65535 f\n0000000017 00000 n\n0000000099 00001 n\n"),
                                     std::string("0000000000 65535 f \n0000000017 00000 n \n0000000099 00001 n \n"),
                                     std::string("  0000 65535 f\r\n  0017 00000 n\r\n  0099 00001 n\r\n")}) {
        const BothReads read = read_both(head + lines + tail, 0, 3);
        EXPECT_EQ(read.quick, "f65535 n0@17 n1@99 - ") << lines;
        EXPECT_EQ(read.collected, read.quick) << lines;
    }
    // Only the last row is longer, which shifts no other row, so the quick reader still takes the
    // section.
    const BothReads uneven = read_both(head + "0000000000 65535 f \n0000000017 00000 n \n0000000099 00001 n  \n" + tail, 0, 3);
    EXPECT_EQ(uneven.quick, "f65535 n0@17 n1@99 - ");
    // A longer middle row moves the one after it off the even spacing: the quick reader declines,
    // and the collecting one still finds each entry.
    const BothReads uneven2 = read_both(head + "0000000000 65535 f \n0000000017 00000 n  \n0000000099 00001 n \n" + tail, 0, 3);
    EXPECT_EQ(uneven2.quick, "unsuitable");
    EXPECT_EQ(uneven2.collected, "f65535 n0@17 n1@99 - ");
}

TEST(XrefTable, ErrorsAndDisputes) {
    struct Case {
        std::string text;
        std::string quick;
        std::string collected;
    };
    // Byte positions count from the start of the text: in the first case the count ends at byte
    // 15. Object numbers stop at 4294967295, so a subsection starting there may have one entry but
    // not two. An in-use entry at offset 0 counts as no entry; the quick reader accepts that for
    // object 0 and declines the section for object 1.
    const std::vector<Case> cases = {
        {"xref\n5 10000001\n", "syntax error at byte 15: invalid xref object range", ""},
        {"xref\n4294967295 2\n", "syntax error at byte 17: invalid xref object range", ""},
        {"xref\n4294967295 1\n0 0 f\ntrailer\n<<>>", "- - ", "- - "},
        {"xref\n0 3\n0 65535 f\n1 0 n\ntrailer\n<<>>", "syntax error at byte 33: bad xref entry", ""},
        {"xref\n0 1\n0 65535 N\ntrailer\n<<>>", "syntax error at byte 18: bad xref entry", ""},
        {"xref\n0 1\n0 65535 ff\ntrailer\n<<>>", "syntax error at byte 19: bad xref entry", ""},
        {"xref\n0 1\n0 65535", "syntax error at byte 16: bad xref entry", ""},
        {"xref\nx 1\n", "syntax error at byte 6: bad xref subsection header", ""},
        {"xref\n0 1\n0 65535 f\ntrailer\n[1]", "syntax error at byte 30: trailer is not a dictionary", ""},
        {"xref\n0 2\n0 0 n\n5 0 n\ntrailer\n<<>>", "- n0@5 ", "- n0@5 "},
        {"xref\n0 2\n0 65535 f\n0 0 n\ntrailer\n<<>>", "unsuitable", "f65535 - "},
    };
    for (const auto& c : cases) {
        const BothReads read = read_both(c.text, 0, 1);
        // Only the beginning is compared, and an empty `collected` means that the second result is
        // not checked.
        EXPECT_EQ(read.quick.substr(0, c.quick.size()), c.quick) << c.text;
        if (!c.collected.empty()) {
            EXPECT_EQ(read.collected.substr(0, c.collected.size()), c.collected) << c.text;
        }
    }
    // The in-use entry at offset 0 leaves object 1 disputed as well as without an entry.
    EXPECT_EQ(read_both("xref\n0 2\n0 65535 f\n0 0 n\ntrailer\n<<>>", 0, 1).disputed, std::vector<std::uint32_t>{1});
    // Object 4 comes three times: the first entry stays, and the number is listed as disputed once
    // although it repeats twice.
    const BothReads twice = read_both("xref\n4 1\n9 0 n\n4 1\n9 0 n\n4 1\n7 0 n\ntrailer\n<<>>", 0, 4);
    EXPECT_EQ(twice.collected, "- - - - n0@9 ");
    EXPECT_EQ(twice.disputed, std::vector<std::uint32_t>{4});
    EXPECT_EQ(twice.quick, "unsuitable");
}

TEST(XrefTable, SubsectionNumberedFromOneIsReadFromZero) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>");
    b.object(2, "(two)");
    const std::uint64_t at = b.text.size();
    // Object 1 starts at 9 and object 2 at 45. Numbered from 1 as written, the second row would
    // give object 2 the offset 9, where the header says 1; numbered from 0, both in-use rows meet
    // their own headers.
    b.text += fmt::format("xref\n1 3\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \ntrailer\n<< /Size 3 >>\n",
                          b.offsets[1], b.offsets[2]);
    const BothReads read = read_both(b.text, at, 3);
    EXPECT_EQ(read.quick, fmt::format("f65535 n0@{} n0@{} - ", b.offsets[1], b.offsets[2]));
    EXPECT_EQ(read.warnings, std::vector<std::string>{fmt::format(
                                 "xref subsection at {} is numbered from 1 but begins with object 0's entry; read from 0", at)});
    // Pointing at object 2's header instead keeps the numbering from 1.
    std::string other = b.text;
    // Ten digits replace ten, so the table still starts at `at`.
    other.replace(other.find(fmt::format("{:010} 00000 n", b.offsets[1])), 10, fmt::format("{:010}", b.offsets[2]));
    EXPECT_EQ(read_both(other, at, 1).quick, "- f65535 ");
}

// Builds one row for /W [1 2 1], with the middle field high byte first: 300 becomes 01 2C. A
// `field2` above 65535 would lose its upper bits.
std::string row(int type, std::uint64_t field2, int field3) {
    return {static_cast<char>(type), static_cast<char>(field2 >> 8), static_cast<char>(field2 & 0xFF), static_cast<char>(field3)};
}

// The object begins at byte 0 of the text, so it is read at offset 0 with no PDF header before it.
// /Length comes from the actual size of the rows, NUL bytes included.
std::string xref_stream(const std::string& entries, const std::string& rows) {
    return fmt::format("7 0 obj\n<< /Type /XRef {} /Length {} >>\nstream\n{}\nendstream\nendobj\n", entries, rows.size(), rows);
}

TEST(XrefStream, WidthsIndexAndRows) {
    const std::string rows = row(0, 0, 255) + row(1, 300, 2) + row(2, 7, 4);
    struct Case {
        std::string entries;
        std::string rows;
        std::string quick;
    };
    // With /W [0 3 0] the absent type means in use, so 00 01 2C is offset 300 with generation 0. A
    // width of 9 is read as 8, which makes the row 10 bytes: type 1, eight bytes holding 256,
    // generation 3. In /Index the stray /X is skipped, and a range longer than the rows leaves the
    // remaining objects without entries. Literals with NUL bytes need their length given, or they
    // would end at the first one.
    const std::vector<Case> cases = {
        {"/W [1 2 1] /Size 3", rows, "f255 n2@300 c7#4 - "},
        {"/W [1 2 1] /Size 3 /Index [1 2]", rows, "- f255 n2@300 - "},
        {"/W [1 2 1] /Index [0 1 /X 2 2]", rows, "f255 - n2@300 c7#4 "},
        {"/W [1 2 1] /Index [0 5]", rows, "f255 n2@300 c7#4 - "},
        {"/W [1 2 1] /Index []", rows, "- - - - "},
        {"/W [1 2 1] /Index [2 1 0 1]", rows, "unsuitable"},
        {"/W [0 3 0] /Size 2", std::string("\x00\x01\x2c\x00\x00\x09", 6), "n0@300 n0@9 - - "},
        {"/W [1 2]", rows, "syntax error at byte 0: xref stream /W invalid"},
        {"/W [0 0 0]", rows, "syntax error at byte 0: xref stream row width 0"},
        {"/W [1 9 1] /Size 1", std::string("\x01\x00\x00\x00\x00\x00\x00\x01\x00\x03", 10), "n3@256 - - - "},
        {"/W [1 2 1] /Index [-1 2]", rows, "syntax error at byte 0: invalid xref object range"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_both(xref_stream(c.entries, c.rows), 0, 3).quick, c.quick) << c.entries;
    // Rows follow /Index order, not object order: the first goes to object 2 and the second to
    // object 0.
    EXPECT_EQ(read_both(xref_stream("/W [1 2 1] /Index [2 1 0 1]", rows), 0, 3).collected, "n2@300 - f255 - ");
    const std::string not_xref = "7 0 obj\n<< /Type /ObjStm /Length 0 >>\nstream\n\nendstream\n";
    EXPECT_EQ(read_both(not_xref, 0, 0).quick, "syntax error at byte 0: stream at startxref is not /Type /XRef");
    EXPECT_EQ(read_both("junk", 0, 0).quick, "syntax error at byte 0: expected object header");
    EXPECT_EQ(read_both("7 0 obj 5 endobj", 0, 0).quick, "syntax error at byte 0: expected xref table or stream");
}

// Success sets the error to an empty string, so a test can reuse one string without clearing it.
std::vector<std::string> chain_warnings(const std::string& text, std::string* error = nullptr) {
    const PdfDocument doc = document_of(text);
    std::vector<std::string> warnings;
    const auto chain = read_xref_chain(doc, warnings);
    if (error) *error = chain ? "" : error_text(chain.error());
    return warnings;
}

TEST(XrefChain, LocatesStartxrefInTheLastKilobytes) {
    std::string error;
    chain_warnings("%PDF-1.7", &error);
    EXPECT_EQ(error, "syntax error at byte 8: no startxref");
    const std::string base = PdfBuilder::simple().text;
    PdfBuilder b = PdfBuilder::simple();
    const std::uint64_t at = b.table("/Root 1 0 R");
    const std::string with_table = b.text;
    // From the keyword on, the tail is exactly 4096 bytes: 9 for `startxref`, 1 for the newline,
    // then the digits and the spaces. At that distance from the end it is still found.
    chain_warnings(with_table + "startxref\n" + std::to_string(at) + std::string(4096 - 9 - std::to_string(at).size() - 1, ' '), &error);
    EXPECT_EQ(error, "");
    // One more space puts the keyword 4097 bytes from the end, out of reach; the error then gives
    // the file's size as its position.
    chain_warnings(with_table + "startxref\n" + std::to_string(at) + std::string(4096 - 9 - std::to_string(at).size(), ' '), &error);
    EXPECT_EQ(error, fmt::format("syntax error at byte {}: no startxref", with_table.size() + 4097));
    for (const std::string value : {"-1", "12.0", "/Name"}) {
        chain_warnings(with_table + "startxref\n" + value + "\n", &error);
        // The position reported is that of the keyword, not of the value after it.
        EXPECT_EQ(error, fmt::format("syntax error at byte {}: bad startxref value", with_table.size())) << value;
    }
    // The last `startxref` counts: the offset in the first lies past the end of the file and is
    // not used.
    chain_warnings(with_table + "startxref\n999999\nstartxref\n" + std::to_string(at) + "\n", &error);
    EXPECT_EQ(error, "");
}

TEST(XrefChain, PrevForms) {
    PdfBuilder b = PdfBuilder::simple();
    // Object 7 holds the offset that `/Prev 7 0 R` leads to. Object 5 is not written, so for `5 0
    // R` the object number itself serves as the offset.
    b.object(7, "1234");
    for (const auto& [prev, warning] : std::vector<std::pair<std::string, std::string>>{
             {"-3", "the trailer at {} has a /Prev that is not an offset; the sections before it are unreachable"},
             {"12.0", "the trailer at {} has a /Prev that is not an offset; the sections before it are unreachable"},
             {"7 0 R", "the trailer at {} gives /Prev as the reference 7 0 R; reading the offset 1234 it holds"},
             {"5 0 R", "the trailer at {} gives /Prev as the reference 5 0 R; reading it as offset 5"}}) {
        // A fresh copy for each case keeps a single table and trailer in the file.
        PdfBuilder copy = b;
        const std::uint64_t at = copy.table("/Root 1 0 R /Prev " + prev);
        copy.startxref(at);
        const auto warnings = chain_warnings(copy.text);
        // Asserted because calling front() on an empty vector is undefined.
        ASSERT_FALSE(warnings.empty()) << prev;
        // The pattern comes from the list of cases and is not a compile-time constant, hence
        // fmt::runtime; its {} is filled with the offset of the table.
        EXPECT_EQ(warnings.front(), fmt::format(fmt::runtime(warning), at)) << prev;
    }
}

}  // namespace
}  // namespace weft::test
