// Small drawings made by the tests, rasterised here and by the reference tool: dashes, caps,
// joins, clips, text render modes, colour spaces, functions and Type 3 glyphs must agree within
// the tolerance of the render difference.
#include <gtest/gtest.h>

#include "raster_test_support.hpp"
#include "reference_agreement.hpp"
#include "script_fixtures.hpp"

namespace {

using namespace weft::test;

// Resources every case may use: a standard font, a Type 3 font, colour spaces built on each
// kind of function, and a half-transparent state.
const std::string kResources =
    "/Resources << /Font << /F1 5 0 R /T3 6 0 R >> "
    "/ColorSpace << /Lab [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>] "
    "/Ix [/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>] "
    "/Sep [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>] "
    "/Steps [/Separation /Steps /DeviceRGB << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
    "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 1 0] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [0 1 1] /N 1 >>] >>] "
    "/DN [/DeviceN [/A /B] /DeviceRGB 7 0 R] /Samp [/Separation /S2 /DeviceRGB 8 0 R] "
    "/PU [/Pattern /DeviceRGB] /CalRGB [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] /None [/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>] >> "
    "/XObject << /Im 11 0 R /Sm 13 0 R /Key 14 0 R /Grp 15 0 R /Ko 16 0 R /Ni 21 0 R /Ind 22 0 R >> /ExtGState << /Half << /ca 0.5 /CA 0.5 >> /Dif << /BM /Difference >> "
    "/Lum << /SMask << /S /Luminosity /G 17 0 R /BC [0.2] >> >> /Alp << /SMask << /S /Alpha /G 18 0 R >> >> /NoMask << /SMask /None >> >> "
    "/Shading << /Ax << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [40 0 160 0] /Extend [false true] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> "
    "/Ra << /ShadingType 3 /ColorSpace /DeviceGray /Coords [100 100 0 100 100 60] /Extend [true true] /BBox [20 20 180 180] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> "
    "/Fn << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [100 0 0 100 50 50] /Function 7 0 R >> >> "
    "/Pattern << /Tc 19 0 R /Tu 20 0 R /Bg << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [60 0 140 0] "
    "/Background [0 0.8 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> /Sp << /PatternType 2 /Matrix [1 0 0 1 0 100] /Shading << /ShadingType 2 /ColorSpace /DeviceCMYK "
    "/Coords [0 0 200 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 1 1 0] /C1 [1 0 1 0] /N 1 >> >> >> >> >>";

// An object's number comes from its place here: one_page_file puts four objects of its own first,
// so entry i (from 0) becomes object 5 + i. The third entry, the PostScript-style function, is
// thus the 7 0 R that /DN and /Fn name in kResources. The entries also name each other by number,
// as the first image does its soft mask, 12 0 R. A new entry belongs at the end, since one put in
// the middle shifts the objects after it and leaves both sets of references pointing at the wrong
// ones.
const std::vector<std::string> kObjects = {
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 9 0 R /b 10 0 R >> "
    "/Encoding << /Type /Encoding /Differences [97 /a /b] >> /FirstChar 97 /LastChar 98 /Widths [1000 1000] >>",
    stream_object("{ 2 copy mul }", "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]"),
    stream_object("0000FF FF8000>", "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8 /Filter /ASCIIHexDecode"),
    stream_object("1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
    stream_object("1000 0 d0 0 0 1 rg 100 100 800 800 re f"),
    // An RGB image with a soft mask of another size, a stencil mask, and a colour-keyed image.
    stream_object("FF0000 00FF00 0000FF FFFF00 00FFFF FF00FF>",
                  "/Type /XObject /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /ASCIIHexDecode /SMask 12 0 R"),
    stream_object("FF FF 80 80 00 40 FF FF 80 80 00 40 40 00 FF FF 80 C0 40 00 FF FF 80 C0>",
                  "/Type /XObject /Subtype /Image /Width 6 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode"),
    stream_object("F0 0F 3C C3 F0 0F 3C C3>", "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true /Filter /ASCIIHexDecode"),
    stream_object("00 10 20 30 40 50 60 70 80 90 A0 B0>", "/Type /XObject /Subtype /Image /Width 4 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Filter /ASCIIHexDecode /Decode [1 0] /Mask [48 128]"),
    // Overlapping squares as a transparency group, and as a knockout group of half-opaque ones.
    stream_object("1 0 0 rg 20 20 100 100 re f 0 0 1 rg 80 80 100 100 re f",
                  "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >>"),
    stream_object("/Half gs 1 0 0 rg 20 20 100 100 re f 0 0 1 rg 80 80 100 100 re f",
                  "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /K true >> /Resources << /ExtGState << /Half << /ca 0.5 >> >> >>"),
    // Soft mask groups: by luminosity over a dark backdrop, and by alpha.
    stream_object("1 g 40 40 120 120 re f 0.5 g 60 60 40 40 re f", "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceGray >>"),
    stream_object("/Half gs 0 g 0 0 100 200 re f", "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >> "
                  "/Resources << /ExtGState << /Half << /ca 0.5 >> >> >>"),
    // Tiling patterns: a coloured cell with steps apart from its box, and an uncoloured one turned.
    stream_object("1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 10 10 10 re f",
                  "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 25 /YStep 20 /Resources << >>"),
    stream_object("0 0 8 8 re f 8 8 8 8 re f", "/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 16 16] /XStep 16 /YStep 16 "
                  "/Matrix [0.7071 0.7071 -0.7071 0.7071 0 0] /Resources << >>"),
    // A group that sees its backdrop, with a blend mode inside.
    stream_object("0 0 1 rg 60 60 100 100 re f /Dif gs 0 1 0 rg 40 40 60 60 re f",
                  "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >> /Resources << /ExtGState << /Dif << /BM /Difference >> >> >>"),
    // An image whose filter list and parameters come by reference, in part element by element.
    stream_object("FF0000 00FF00 0000FF 000000>", "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8 /Filter 23 0 R /DecodeParms [25 0 R]"),
    "[24 0 R]", "/ASCIIHexDecode", "<< >>"};

// One drawing and its label. Each case becomes a page in a file of its own, so colours, clips and
// line settings left behind by one case never reach the next, and a content string need not
// restore the state it changed.
struct RasterCase {
    // Used three ways: as the label given to expect_agreement, as the text PrintTo writes, and,
    // passed through test_name, as the end of the test's name. GoogleTest refuses duplicate names
    // within an instantiation, so two cases must still differ after that conversion.
    const char* name;
    // The page's whole content stream, in the units of the default 200 by 200 media box with the
    // origin at the bottom left. Every font, colour space, pattern, XObject or graphics state it
    // names has to be defined in kResources, as the page gets no other resources.
    std::string content;
};

const RasterCase kCases[] = {
    {"dashes", "4 w [12 6] 0 d 20 30 m 180 30 l S [4 8 16 8] 3 d 20 70 m 180 70 l 180 180 l S 1 J [0 10] 0 d 20 120 m 160 120 l S"},
    {"caps", "14 w 0 J 40 40 m 160 40 l S 1 J 40 100 m 160 100 l S 2 J 40 160 m 160 160 l S"},
    {"joins", "16 w 0 j 20 30 m 50 170 l 80 30 l S 1 j 90 30 m 120 170 l 150 30 l S 2 j 0 1 0 RG 20 180 m 180 180 l 180 120 l S "
              "1.2 M 0 j 0 0 1 RG 160 20 m 190 100 l 130 20 l S"},
    {"curves and thin lines", "2 w 20 20 m 20 200 180 0 180 180 c S 0 w 10 100 m 190 110 l S 0.5 w 10 140 m 190 150 l S 1 0 0 rg "
                              "100 60 m 140 60 140 20 100 20 c 60 20 60 60 100 60 c f"},
    {"clips", "q 20 20 160 160 re 60 60 80 80 re W* n 0 0 1 rg 0 0 200 200 re f Q "
              "q 100 190 m 160 10 l 10 130 l 190 130 l 40 10 l h W n 1 0 0 rg 0 0 200 200 re f Q "
              "q 30 30 m 170 30 l 100 170 l h W n q 0 0 200 100 re W n 0 1 0 rg 0 0 200 200 re f Q Q"},
    {"fill rules", "1 0 0 rg 100 190 m 160 10 l 10 130 l 190 130 l 40 10 l h f 0 0 1 rg 100 150 m 130 60 l 55 115 l 145 115 l 70 60 l h f*"},
    {"text render modes", "BT /F1 30 Tf 1 0 0 rg 0 0 1 RG 1.5 w 10 165 Td (Fill) Tj 1 Tr 100 0 Td (Str) Tj 2 Tr -100 -40 Td (Both) Tj "
                          "3 Tr 100 0 Td (Inv) Tj ET BT 4 Tr /F1 32 Tf 10 80 Td (Fc) Tj 5 Tr (Sc) Tj 6 Tr (Bc) Tj ET 0 1 0 rg 0 70 200 40 re f "
                          "BT 7 Tr /F1 40 Tf 10 20 Td (Clip) Tj ET 0 0 0 rg 0 0 200 60 re f"},
    {"device and CIE colours", "0.5 g 0 0 50 100 re f 0.2 0.4 0.8 rg 50 0 50 100 re f 0.1 0.7 0.2 0.1 k 100 0 50 100 re f "
                               "/Lab cs 60 40 -30 sc 150 0 50 100 re f /CalRGB cs 0.9 0.3 0.1 sc 0 100 50 100 re f "
                               "0.8 G 8 w 60 120 m 190 120 l S 0 0 1 0 K 60 150 m 190 150 l S 0 1 1 RG 60 180 m 190 180 l S"},
    {"special colours and functions", "/Ix cs 0 sc 0 0 40 100 re f 1 sc 40 0 40 100 re f 2 sc 80 0 40 100 re f "
                                      "/Sep cs 0.7 sc 120 0 40 100 re f /Steps cs 0.25 sc 160 0 40 100 re f 0.75 sc 160 100 40 100 re f "
                                      "/DN cs 0.9 0.6 sc 0 100 60 100 re f /Samp cs 0.5 sc 60 100 50 100 re f "
                                      "/None cs 1 sc 110 100 50 100 re f"},
    {"inline images", "q 80 0 0 80 10 110 cm BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID FF0000 00FF00 0000FF 000000> EI Q "
                      "q 80 0 0 80 110 110 cm BI /W 4 /H 2 /CS /Ix /BPC 2 /F /AHx ID 1B 6C> EI Q "
                      "1 0 0 rg q 80 0 0 80 10 10 cm BI /W 8 /H 8 /IM true /D [1 0] /F /AHx ID 81 42 24 18 18 24 42 81> EI Q "
                      "q 80 0 0 40 110 10 cm BI /W 4 /H 2 /CS /G /BPC 16 /F /AHx ID 0000 4000 8000 FFFF FFFF 8000 4000 0000> EI Q"},
    {"image XObjects with masks", "0 0 1 rg 0 0 200 200 re f q 180 0 0 60 10 130 cm /Im Do Q 0 1 0 rg q 90 0 0 90 10 20 cm /Sm Do Q "
                                  "q 80 0 0 60 110 40 cm /Key Do Q"},
    {"image whose filters are given by reference", "q 180 0 0 180 10 10 cm /Ind Do Q"},
    {"axial shading extended at one end", "q 0 0 200 100 re W n /Ax sh Q"},
    {"radial shading in its box", "q 0 1 0 rg 0 0 200 200 re f /Ra sh Q"},
    {"function-based shading", "q 20 20 160 160 re W n /Fn sh Q"},
    {"shading pattern fill", "/Pattern cs /Sp scn 20 20 m 180 20 l 100 180 l h f"},
    {"shading pattern over its background", "/Pattern cs /Bg scn 10 10 180 80 re f 1 0 0 RG 12 w /Pattern CS /Bg SCN 10 150 m 190 150 l S"},
    {"blend modes over the page and over a group backdrop", "q 0 0 1 rg 0 100 100 100 re f /Dif gs 1 0 0 rg 50 120 140 60 re f Q "
                                                        "1 0 0 rg 20 20 100 100 re f q /Half gs /Ni Do Q"},
    {"transparency groups", "0 1 0 rg 0 90 200 20 re f q /Half gs /Grp Do Q q 0.5 0 0 0.5 100 0 cm /Ko Do Q"},
    {"soft masks", "q /Lum gs 1 0 0 rg 0 0 200 200 re f Q q /Alp gs 0 0 1 rg 0 0 200 100 re f /NoMask gs 0 1 0 rg 150 150 50 50 re f Q"},
    {"tiling patterns", "/Pattern cs /Tc scn 10 10 180 80 re f /PU cs 0 0.6 0 /Tu scn 10 110 180 80 re f"},
    {"type 3 glyphs", "BT /T3 40 Tf 1 0 0 rg 10 20 Td (abab) Tj 0 1 0 rg 0 60 Td (ba) Tj 2 Tr 0 0 0 RG (a) Tj ET"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RasterCase. Without it a parameter would be printed as a dump of the struct's raw bytes, which
// says nothing about which drawing failed.
void PrintTo(const RasterCase& c, std::ostream* out) { *out << c.name; }

// Holds no state and does no set-up; it exists to hand one RasterCase to each test instance, which
// then builds its own file from scratch.
class RasterReference : public ::testing::TestWithParam<RasterCase> {};

// Registered once for each entry of kCases, so a drawing that disagrees fails under its own name
// and the remaining drawings still run.
TEST_P(RasterReference, AgreesWithTheReferenceTool) {
    const RasterCase& c = GetParam();
    // All cases share the same resources and objects and differ only in content, so an edit to
    // kResources or kObjects changes the file behind every drawing, even those that use none of
    // the edited entries. They share one limit too: loosening it for a single difficult drawing
    // would loosen it for all of them.
    expect_agreement(c.name, one_page_file(c.content, kResources, kObjects), kPlainPageLimit);
}

// ValuesIn takes the whole array, so adding an entry to kCases is enough to get a new test. The
// lambda is needed because GoogleTest accepts only letters, digits and underscores in a
// parameter's name, while case names such as "text render modes" contain spaces.
INSTANTIATE_TEST_SUITE_P(Drawings, RasterReference, ::testing::ValuesIn(kCases), [](const auto& info) { return test_name(info.param.name); });

// Glyphs of an embedded CID-keyed CFF program found through its charset, which is not the identity.
TEST(RasterReferenceFonts, EmbeddedCidKeyedCffGlyphs) {
    // Being static, the result is made on the first run of this test and kept for the life of the
    // process, so repeating the test does not call script_fixtures again.
    static const auto fixtures = script_fixtures("make_font_fixtures.py");
    // A machine without the font tools reports the test as skipped, not failed. GTEST_SKIP also
    // returns from the test body, so the dereference of fixtures below is reached only when there
    // is a value.
    if (!fixtures) GTEST_SKIP() << "no python3 with fontTools";
    const std::vector<std::string> font = {
        "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Shapes /Encoding /Identity-H /DescendantFonts [6 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /ABCDEF+Shapes /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
        "/Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 >>",
        "<< /Type /FontDescriptor /FontName /ABCDEF+Shapes /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 1000 "
        "/Descent 0 /CapHeight 1000 /StemV 80 /FontFile3 8 0 R >>",
        stream_object(read_file(*fixtures / "cid-shapes.cff"), "/Subtype /CIDFontType0C")};
    // Identity-H reads two bytes a glyph and takes them as the CID, so the first string is CIDs 3,
    // 1 and 900 (hex 0384) and the second shows the same three in another order. Using a CID
    // directly as a glyph index would skip the charset and pick the wrong shapes. /DW 1000 at size
    // 50 advances 50 units a glyph, so three glyphs from x = 20 end at 170, inside the page. The
    // second Td counts from the start of the first line, which puts the lower row at y = 40.
    expect_agreement("cid-keyed CFF", one_page_file("BT /F1 50 Tf 20 120 Td <000300010384> Tj 0 -80 Td <038400030001> Tj ET",
                                                    "/Resources << /Font << /F1 5 0 R >> >>", font),
                     kPlainPageLimit);
}

// A TrueType program whose only cmap is of the Unicode platform: its glyphs are found through it,
// by the glyph names of a nonsymbolic font's encoding and by the codes of a symbolic one.
TEST(RasterReferenceFonts, TrueTypeWithOnlyAUnicodePlatformCmap) {
    // A separate static from the one in the test above, so each test can run alone or in any
    // order; the price is that script_fixtures is called once for each of them.
    static const auto fixtures = script_fixtures("make_font_fixtures.py");
    // Skips for the same reason as the CFF test, and has to come before the read below, which
    // dereferences fixtures.
    if (!fixtures) GTEST_SKIP() << "no python3 with fontTools";
    // Read once ahead of the loop because both passes embed the same bytes; only the descriptor's
    // flags and the encoding entry differ, so a difference between the passes comes from how codes
    // are mapped to glyphs.
    const std::string program = read_file(*fixtures / "unicode-platform-cmap.ttf");
    // Flags 32 marks the font nonsymbolic: code 65 becomes the name A through WinAnsiEncoding,
    // then U+0041, which is looked up in the cmap. Flags 4 marks it symbolic, and with no encoding
    // the code 65 itself is looked up. The first element spells out the pair type because the
    // list's type is deduced from it; the bare braces of the second could not supply one.
    for (const auto& [flags, encoding] : {std::pair<std::string, std::string>{"32", "/Encoding /WinAnsiEncoding"}, {"4", ""}}) {
        // These become objects 5, 6 and 7, which is what /F1, /FontDescriptor and /FontFile2 refer
        // to, so their order matters. /Length1 is the size of the decoded font program; it equals
        // the raw size here because the stream has no filter.
        const std::vector<std::string> font = {
            "<< /Type /Font /Subtype /TrueType /BaseFont /Shapes /FirstChar 65 /LastChar 66 /Widths [1000 1000] " + encoding +
                " /FontDescriptor 6 0 R >>",
            "<< /Type /FontDescriptor /FontName /Shapes /Flags " + flags +
                " /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -100 /CapHeight 900 /StemV 80 /FontFile2 7 0 R >>",
            stream_object(program, "/Length1 " + std::to_string(program.size()))};
        // The flags go into the label so that a failure tells which of the two passes it came
        // from. The second line swaps the letters, so each glyph is drawn in both positions.
        // Unlike the other calls in these tests, this one passes Agreement::WithBoth explicitly
        // instead of taking the default.
        expect_agreement("unicode-platform cmap, flags " + flags,
                         one_page_file("BT /F1 50 Tf 20 120 Td (AB) Tj 0 -80 Td (BA) Tj ET", "/Resources << /Font << /F1 5 0 R >> >>", font),
                         kPlainPageLimit, Agreement::WithBoth);
    }
}

}  // namespace
