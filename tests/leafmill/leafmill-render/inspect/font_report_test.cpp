// The font report: substitution rules in order, embedding, subset tags, de-duplication and order.
#include <gtest/gtest.h>

#include "inspect/font_report.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

// The four labels are the short forms that reason_kind gives back, so the tables need not repeat
// the report's full sentences.
constexpr const char* kKnown = "known family";
constexpr const char* kHint = "name hint";
constexpr const char* kFlags = "flags";
constexpr const char* kCjk = "cjk";

// Two kinds are told by how the sentence starts and two by a phrase anywhere in it. A reason that
// fits none comes back whole, so a failed comparison prints the real text.
std::string reason_kind(const std::string& reason) {
    if (reason.starts_with("names one of the standard 14 fonts")) return kKnown;
    if (reason.find("its name hints at one") != std::string::npos) return kHint;
    if (reason.find("by its descriptor flags") != std::string::npos) return kFlags;
    if (reason.starts_with("no licensed face")) return kCjk;
    return reason;
}

// The table pins which rule wins. ArialUnicodeMS with the Japan1 ordering still gets Helvetica, so
// a known family beats the ordering rule, while SimSun with GB1 gets no face at all.
// Helvetica-Roman is decided by a name hint and becomes Times-Roman despite how it begins.
TEST(FontReport, SubstitutionRules) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::optional<std::string> ordering;
        const char* face;  // empty: none
        const char* reason;
    };
    // The flag values are sums of PDF descriptor bits: 1 fixed pitch, 2 serif, 32 nonsymbolic, 64
    // italic and 262144 force bold. So 98 is 64 + 32 + 2 and gives Times-Italic, and 262'145 gives
    // Courier-Bold. Under the flags rule the name adds no style: UnknownBoldItalic with flags 0 is
    // plain Helvetica.
    const Case cases[] = {
        {"Arial-BoldMT", 0, std::nullopt, "Helvetica-Bold", kKnown},
        {"TimesNewRoman,Italic", 0, std::nullopt, "Times-Italic", kKnown},
        {"Helvetica-Roman", 0, std::nullopt, "Times-Roman", kHint},
        {"DejaVuSerif", 0, std::nullopt, "Times-Roman", kHint},
        {"DejaVuSans", 32, std::nullopt, "Helvetica", kFlags},
        {"PTSansSerif", 0, std::nullopt, "Helvetica", kFlags},
        {"LiberationMono-Bold", 0, std::nullopt, "Courier-Bold", kHint},
        {"Courier-BoldOblique", 0, std::nullopt, "Courier-BoldOblique", kKnown},
        {"Wingdings-Regular", 4, std::nullopt, "Helvetica", kFlags},
        {"SymbolMT", 0, std::nullopt, "Symbol", kKnown},
        {"ITC-Zapf-Chancery", 0, std::nullopt, "ZapfDingbats", kKnown},
        {"SimSun", 0, "GB1", "", kCjk},
        {"SimSun", 0, "Identity", "Helvetica", kFlags},
        {"ArialUnicodeMS", 0, "Japan1", "Helvetica", kKnown},
        {"Unknown", 33, std::nullopt, "Courier", kFlags},
        {"Unknown", 34, std::nullopt, "Times-Roman", kFlags},
        {"Unknown", 98, std::nullopt, "Times-Italic", kFlags},
        {"Unknown", 262'145, std::nullopt, "Courier-Bold", kFlags},
        {"UnknownBoldItalic", 0, std::nullopt, "Helvetica", kFlags},
        {"abcdef+Arial", 0, std::nullopt, "Helvetica", kKnown},
    };
    for (const auto& c : cases) {
        const auto got = substitute_font(c.name, c.flags, c.ordering);
        // An absent face becomes an empty string here, which is how the table writes "none".
        EXPECT_EQ(got.face.value_or(""), c.face) << c.name;
        EXPECT_EQ(reason_kind(got.reason), c.reason) << c.name;
    }
}

// Pages 3 and 4 use the fonts named by `page_fonts` (a /Font dictionary's entries) each.
InspectionReport fonts_of(const std::vector<std::string>& page_fonts, const std::function<void(PdfBuilder&)>& objects) {
    // Objects 1 and 2 are the catalog and the page tree, and page i is object 3 + i, so the
    // callback must number its own objects above the last page.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < page_fonts.size(); ++i) kids += fmt::format("{} 0 R ", 3 + i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_fonts.size()));
    for (std::size_t i = 0; i < page_fonts.size(); ++i)
        b.object(3 + i, fmt::format("<< /Type /Page /Parent 2 0 R /Resources << /Font << {} >> >> >>", page_fonts[i]));
    objects(b);
    const auto f = LookupFixture::of(b);
    InspectionReport report;
    read_font_report(f.lookup, report);
    return report;
}

// An absent encoding or substitute prints as "none"; the trailing E marks an embedded font and S
// one whose subset tag was taken off.
std::string entry_text(const FontReportEntry& e) {
    return fmt::format("{} {} enc={} sub={}{}{}", e.name, e.subtype, e.encoding.value_or("none"), e.substitute.value_or("none"),
                       e.embedded ? " E" : "", e.subset ? " S" : "");
}

// Nine font objects give eight entries: object 10 is used by both pages, and object 15 has the
// same name and subtype once the tag is removed, so it folds into the first one seen. Its lack of
// an encoding does not keep it apart.
TEST(FontReport, EntriesFromPages) {
    const auto report = fonts_of({"/F1 10 0 R /F2 11 0 R /F3 12 0 R /F4 13 0 R /F5 14 0 R", "/A 10 0 R /B 15 0 R /C 16 0 R /D 17 0 R /E 18 0 R"},
                                 [](PdfBuilder& b) {
        b.object(10, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial-BoldMT /Encoding /WinAnsiEncoding >>");
        // A Type3 font counts as embedded without any font file, and an encoding given as a
        // dictionary is reported as "Custom".
        b.object(11, "<< /Type /Font /Subtype /Type3 /Encoding << /Differences [] >> >>");
        // Object 99 is never built: the presence of the /FontFile2 key is enough to count as
        // embedded.
        b.object(12, "<< /Type /Font /Subtype /TrueType /BaseFont /Zeta /FontDescriptor << /FontFile2 99 0 R >> >>");
        // For a Type0 font the ordering and the descriptor come from the descendant font, here
        // object 30.
        b.object(13, "<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /Identity-H /DescendantFonts [30 0 R] >>");
        // Flags of -1 must not act as all bits set, since the fixed pitch bit would then give
        // Courier instead of Helvetica.
        b.object(14, "<< /Type /Font /Subtype /TrueType /BaseFont /alpha /FontDescriptor << /Flags -1 >> >>");
        b.object(15, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial-BoldMT >>");
        // With nothing after the plus sign the tag stays as the name, and the entry is not marked
        // as a subset.
        b.object(16, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+ /DescendantFonts [31 0 R] >>");
        b.object(17, "<< /Type /Font /Subtype /TrueType >>");
        // The /BaseFont reference is not followed, so the font is unnamed although object 40 is a
        // name. The /Encoding reference leads to a stream and is reported as an embedded CMap.
        b.object(18, "<< /Type /Font /Subtype /Type0 /BaseFont 40 0 R /Encoding 41 0 R >>");
        b.object(30, "<< /CIDSystemInfo << /Ordering (GB1) >> /FontDescriptor << /Flags 4 >> >>");
        b.object(31, "<< /FontDescriptor << /FontFile3 32 0 R >> >>");
        b.stream(32, "", "x");
        b.object(40, "/Named");
        b.stream(41, "", "cmap");
    });
    std::vector<std::string> texts;
    for (const auto& e : report.fonts) texts.push_back(entry_text(e));
    // Names sort by byte value, so "(" comes before capitals and "alpha" after "Zeta". The three
    // unnamed entries keep the order in which the pages reach them: objects 11, 17, 18.
    const std::vector<std::string> expected = {
        "(unnamed) Type3 enc=Custom sub=none E",
        "(unnamed) TrueType enc=none sub=Helvetica",
        "(unnamed) Type0 enc=Embedded CMap sub=Helvetica",
        "ABCDEF+ Type0 enc=none sub=none E",
        "Arial-BoldMT TrueType enc=WinAnsiEncoding sub=Helvetica-Bold S",
        "SimSun Type0 enc=Identity-H sub=none",
        "Zeta TrueType enc=none sub=none E",
        "alpha TrueType enc=none sub=Helvetica",
    };
    EXPECT_EQ(texts, expected);
    // SimSun has no substitute yet still needs a reason, so the reason follows embedding and not
    // the substitute.
    for (const auto& e : report.fonts) EXPECT_EQ(e.reason.has_value(), !e.embedded) << e.name;
}

}  // namespace
}  // namespace leafmill::inspect::test
