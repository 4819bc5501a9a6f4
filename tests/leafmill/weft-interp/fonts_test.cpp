// Fonts to Unicode, widths and outlines: encodings, glyph names, ToUnicode and predefined CMaps,
// composite and vertical fonts, and faces read through FreeType.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fonts/font_bytes.hpp"
#include "fonts/font_face.hpp"
#include "fonts/glyph_names.hpp"
#include "interp_test_support.hpp"
#include "support/read_file.hpp"

namespace weft::test {
namespace {

std::vector<nlohmann::json> glyphs(const TraceResult& result) {
    std::vector<nlohmann::json> out;
    for (const auto& line : result.lines)
        if (line["op"] == "glyph") out.push_back(line);
    return out;
}

// A page that shows `text_operators` with the font object 5.
MemorySource font_page(std::string_view text_operators, std::string_view font) {
    auto source = one_page("BT /F1 10 Tf " + std::string(text_operators) + " ET", "/Resources << /Font << /F1 5 0 R >> >>");
    source.add(5, font);
    return source;
}

TEST(GlyphNames, AdobeGlyphListRules) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"A", "A"}, {"Lcommaaccent.sc", "\xc4\xbb"}, {"f_f_i", "ffi"}, {"uni00410042", "AB"}, {"u1F600", "\xf0\x9f\x98\x80"},
        {"fi", "\xef\xac\x81"}, {"space.alt_x", " "}, {"uni20ac", nullptr}, {"uniD800", nullptr}, {"u110000", nullptr},
        {"g123", nullptr}, {"", nullptr}, {"a_g123", "a"},
    };
    for (const auto& c : cases) {
        const auto text = glyph_name_to_unicode(c.name);
        if (c.text) EXPECT_EQ(text, std::optional<std::string>(c.text)) << c.name;
        else EXPECT_FALSE(text) << c.name;
    }
}

TEST(SimpleFonts, EncodingDifferencesAndGlyphNames) {
    // Names at codes beyond the encoding (the largest 64-bit one first) are passed over.
    const auto source = font_page("(ABC\x80\x93) Tj",
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
                                  "/Differences [9223372036854775807 /a /b 65 /uni0416 /f_i 147 /quotedblleft] >> >>");
    const auto result = trace_page(source);
    const auto g = glyphs(result);
    ASSERT_EQ(g.size(), 5U);
    EXPECT_EQ(g[0]["text"], "\xd0\x96");
    EXPECT_EQ(g[1]["text"], "fi");
    EXPECT_EQ(g[2]["text"], "C");
    EXPECT_EQ(g[3]["text"], "\xe2\x82\xac");  // 0x80 is the euro sign in WinAnsiEncoding
    EXPECT_EQ(g[4]["text"], "\xe2\x80\x9c");
    EXPECT_TRUE(result.warnings.empty());
}

TEST(SimpleFonts, MacExpertEncodingAsBaseEncoding) {
    // In MacExpertEncoding 0x56 is "ff" and 0x57 "fi": the glyph list gives the ligature characters.
    const auto result = trace_page(font_page("(\x56\x57\x20) Tj", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                                               "/Encoding << /BaseEncoding /MacExpertEncoding >> >>"));
    EXPECT_EQ(result.text(), "\xef\xac\x80\xef\xac\x81 ");
    const auto named = trace_page(font_page("(\x56) Tj", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /MacExpertEncoding >>"));
    EXPECT_EQ(named.text(), "\xef\xac\x80");
}

TEST(SimpleFonts, FallbacksForNamesOutsideTheGlyphList) {
    // Type 3 fonts default to WinAnsi; TeX-style names "a" + code give the code;
    // other unknown names fall back to the base encoding's name for the code.
    const auto result = trace_page(font_page("( AB\x80" "C) Tj", "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] "
                                                            "/CharProcs << >> /Encoding << /Differences [65 /a65 /a7 128 /BT] >> >>"));
    const auto g = glyphs(result);
    ASSERT_EQ(g.size(), 5U);
    EXPECT_EQ(g[0]["text"], " ");
    EXPECT_EQ(g[1]["text"], "A");
    EXPECT_EQ(g[2]["text"], "B");  // "a7" at code 66 is not its own code: the base name counts
    EXPECT_EQ(g[3]["text"], "\xe2\x82\xac");  // an unknown name: the base name of 0x80, the euro sign
    EXPECT_EQ(g[4]["text"], "C");
    const auto win = trace_page(font_page("(A) Tj", "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
                                                    "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /BT] >> >>"));
    EXPECT_EQ(win.text(), "A");
}

TEST(SimpleFonts, DingbatsAndSymbolNamesOutsideTheGlyphList) {
    const struct {
        const char* show;
        const char* font;
        const char* text;
    } cases[] = {
        // The face's own encoding: a1 scissors, a20 heavy check mark, a109 spade.
        {"(\x21\x34\xab) Tj", "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>", "\u2701\u2714\u2660"},
        // Dingbats names in another font's differences.
        {"(AB) Tj", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /a20 /a191] >> >>",
         "\u2714\u27be"},
        // A TeX-style name that spells its own code stays that code, not the Dingbats glyph of that name.
        {"(A) Tj", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /a65] >> >>", "A"},
        // Symbol's built-in encoding: alpha, Omega (the glyph list's ohm sign), radical.
        {"(aW\xd6) Tj", "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", "\u03b1\u2126\u221a"},
    };
    for (const auto& c : cases) EXPECT_EQ(trace_page(font_page(c.show, c.font)).text(), c.text) << c.font;
}

TEST(SimpleFonts, AFontMissingFromTheResourcesShowsInAStandardFont) {
    const auto result = trace_page(one_page("BT /F9 10 Tf (Hi) Tj ET"));
    EXPECT_EQ(result.text(), "Hi");
    EXPECT_EQ(result.warnings, (std::vector<std::uint8_t>{4}));
}

TEST(SimpleFonts, AFontNameIsLookedUpInTheResourcesOfTheStreamThatShowsIt) {
    // /F1 is one font on the page and another in the form; the form lacks the page's /F2.
    auto source = one_page("BT /F1 10 Tf (a) Tj ET /Fm0 Do BT /F1 10 Tf (a) Tj ET",
                           "/Resources << /Font << /F1 5 0 R /F2 5 0 R >> /XObject << /Fm0 7 0 R >> >>");
    source.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [97 /x] >> >>");
    source.add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [97 /y] >> >>");
    source.add_stream(7, "<< /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 6 0 R >> >> >>",
                      "BT /F1 10 Tf (a) Tj /F2 10 Tf (a) Tj ET");
    const auto result = trace_page(source);
    EXPECT_EQ(result.text(), "xyax");
    EXPECT_EQ(result.warnings, (std::vector<std::uint8_t>{4}));
}

TEST(SimpleFonts, StandardFontWidthsComeFromTheSubstituteFace) {
    // Helvetica: "A" is 667 units wide, so the second glyph starts 6.67 further at size 10.
    const auto g = glyphs(trace_page(font_page("10 20 Td (AA) Tj", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")));
    ASSERT_EQ(g.size(), 2U);
    EXPECT_DOUBLE_EQ(g[0]["x"].get<double>(), 10);
    EXPECT_DOUBLE_EQ(g[0]["y"].get<double>(), 80);
    EXPECT_NEAR(g[1]["x"].get<double>() - 10, 6.67, 1e-3);
}

TEST(SimpleFonts, WidthsSpacingAndScaling) {
    // Widths 500 and 250: char spacing 1, word spacing 3 on the space, 50 % horizontal scaling.
    const auto g = glyphs(trace_page(font_page("1 Tc 3 Tw 50 Tz (A A) Tj [(A) -1000 (A)] TJ",
                                               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 65 "
                                               "/Widths [250 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 500] >>")));
    ASSERT_EQ(g.size(), 5U);
    const double x[] = {0, 3, 6.25, 9.25, 17.25};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(g[i]["x"].get<double>(), x[i], 1e-9) << i;
}

TEST(SimpleFonts, ToUnicodeComesFirstAndMapsRangesAndSequences) {
    auto source = font_page("(ABCDE) Tj", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>");
    source.add_stream(6, "<< >>",
                      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                      "1 begincodespacerange <00> <FF> endcodespacerange\n"
                      "2 beginbfchar <41> <00660066> <42> <D83DDE00> endbfchar\n"
                      "2 beginbfrange <43> <44> <0061> <45> <45> [<0078>] endbfrange\n"
                      "endcmap CMapName currentdict /CMap defineresource pop end end");
    const auto result = trace_page(source);
    EXPECT_EQ(result.text(), "ff\xf0\x9f\x98\x80" "abx");
}

TEST(SimpleFonts, TypeThreeWidthsUseTheFontMatrix) {
    const auto g = glyphs(trace_page(font_page("(ab) Tj", "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
                                                          "/FirstChar 97 /LastChar 98 /Widths [50 70] /CharProcs << >> "
                                                          "/Encoding << /Differences [97 /a /b] >> >>")));
    ASSERT_EQ(g.size(), 2U);
    EXPECT_EQ(g[0]["text"], "a");
    EXPECT_NEAR(g[1]["x"].get<double>(), 5, 1e-9);
}

TEST(CompositeFonts, IdentityEncodingWithWidthsAndToUnicode) {
    auto source = font_page("<0001000200030009> Tj",
                            "<< /Type /Font /Subtype /Type0 /BaseFont /Embedded /Encoding /Identity-H /ToUnicode 7 0 R "
                            "/DescendantFonts [6 0 R] >>");
    source.add(6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Embedded /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                  "/Supplement 0 >> /DW 700 /W [1 [100 200] 3 9 300] >>");
    source.add_stream(7, "<< >>", "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange <0001> <0009> <0041> endbfrange");
    const auto g = glyphs(trace_page(source));
    ASSERT_EQ(g.size(), 4U);
    EXPECT_EQ(g[3]["text"], "I");
    EXPECT_EQ(g[3]["code"], 9);
    const double x[] = {0, 1, 3, 6};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(g[i]["x"].get<double>(), x[i], 1e-9) << i;
}

TEST(CompositeFonts, IdentityToUnicodeNameReadsCodesAsUcs2) {
    auto source = font_page("<30423044> Tj", "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode /Identity-H "
                                             "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) "
                                             "/Ordering (Identity) >> >>] >>");
    EXPECT_EQ(trace_page(source).text(), "\xe3\x81\x82\xe3\x81\x84");
}

TEST(CompositeFonts, PredefinedCMapAndCollectionUnicode) {
    auto source = font_page("<30423044> Tj",
                            "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H /DescendantFonts [6 0 R] >>");
    source.add(6, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 "
                  "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>");
    const auto result = trace_page(source);
    EXPECT_EQ(result.text(), "\xe3\x81\x82\xe3\x81\x84");  // あい
    EXPECT_TRUE(result.warnings.empty());
    InterpreterSettings settings;
    InterpreterCache cache;
    const FontEnvironment env{&source, settings.font_provider, settings.cmap_provider, cache.faces, settings.decode_limit};
    const auto font = load_font(env, source.load({5, 0}));
    EXPECT_TRUE(face_of(*font) && font->substituted);  // the substitute CJK face was found
}

// A device that paints, and nothing else.
struct PaintingDevice : Device {
    bool paints() const override { return true; }
};

TEST(CompositeFonts, AFaceIsLookedUpOnlyWhenAGlyphNeedsIt) {
    // Codes, widths and Unicode of a composite font need no face: recording text asks the font
    // provider nothing, unless a glyph's outline is wanted (a text clip); painting asks at once.
    const std::string font = "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H /DescendantFonts [6 0 R] >>";
    const std::string descendant = "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 "
                                   "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>";
    const struct {
        std::string_view operators;
        bool paint;
        int requests;
        std::vector<std::uint8_t> warnings;
    } cases[] = {
        {"<30423044> Tj", false, 0, {}},
        {"7 Tr <30423044> Tj", false, 1, {}},
        {"<30423044> Tj", true, 1, {static_cast<std::uint8_t>(WarningKind::FontSubstituted)}},
    };
    for (const auto& c : cases) {
        auto source = font_page(c.operators, font);
        source.add(6, descendant);
        int requests = 0;
        InterpreterSettings settings;
        settings.font_provider = [&requests](const FontRequest&) -> std::optional<FontProgram> {
            ++requests;
            return std::nullopt;
        };
        TraceResult traced;
        if (c.paint) {
            PaintingDevice device;
            traced.warnings = run_page(source, device, settings).warnings;
        } else {
            traced = trace_page(source, settings);
            EXPECT_EQ(traced.text(), "\xe3\x81\x82\xe3\x81\x84") << c.operators;
        }
        EXPECT_EQ(requests, c.requests) << c.operators << c.paint;
        EXPECT_EQ(traced.warnings, c.warnings) << c.operators << c.paint;
    }
}

TEST(CompositeFonts, VerticalWritingMovesDownThePage) {
    auto source = font_page("50 50 Td <00010002> Tj",
                            "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [6 0 R] >>");
    source.add(6, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /V /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
                  "/Supplement 2 >> /DW 1000 /W2 [2 [-500 400 800]] >>");
    const auto g = glyphs(trace_page(source));
    ASSERT_EQ(g.size(), 2U);
    // The glyph origin is the position minus the position vector (500, 880) at size 10, in a
    // y-down page; the default vertical advance is 1000 units.
    EXPECT_NEAR(g[0]["x"].get<double>(), 45, 1e-9);
    EXPECT_NEAR(g[0]["y"].get<double>(), 100 - 50 + 8.8, 1e-9);
    EXPECT_NEAR(g[1]["x"].get<double>(), 46, 1e-9);
    EXPECT_NEAR(g[1]["y"].get<double>(), 100 - 40 + 8, 1e-9);
}

TEST(Faces, StandardFontsHaveOutlinesAndPredefinedCMapsSplitCodes) {
    MemorySource source;
    source.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>");
    InterpreterSettings settings;
    InterpreterCache cache;
    const FontEnvironment env{&source, settings.font_provider, settings.cmap_provider, cache.faces, settings.decode_limit};
    const auto font = load_font(env, source.load({5, 0}));
    ASSERT_TRUE(font->face);
    const auto outline = glyph_outline(*font, {'A', 1});
    ASSERT_FALSE(outline.empty());
    const auto box = outline_bounds(outline);
    EXPECT_GT(box->x1 - box->x0, 500);
    EXPECT_NEAR(*width_of(*font, {'A', 1}), 722, 1);

    // 90ms-RKSJ-H mixes one- and two-byte codes.
    const auto cmap = settings.cmap_provider("90ms-RKSJ-H");
    ASSERT_TRUE(cmap);
    const std::string text = "A\x82\xa0" "B";
    std::size_t pos = 0;
    std::vector<int> lengths;
    while (pos < text.size()) lengths.push_back(next_char_code(*cmap, span_of(text), pos).length);
    EXPECT_EQ(lengths, (std::vector<int>{1, 2, 1}));
}

TEST(Faces, TextLeavesAnEmbeddedProgramUnopenedUntilACodeNeedsIt) {
    // An embedded Symbol program without an /Encoding: its built-in encoding names "a" alpha. The
    // ToUnicode map covers "A" only, and /Widths gives both widths, so recording text opens the
    // program only for "a"; painting opens it at once. Either way each code reads the same.
    MemorySource source;
    source.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Symbol /FirstChar 65 /ToUnicode 7 0 R "
                  "/Widths [600 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 631] /FontDescriptor 6 0 R >>");
    source.add(6, "<< /Type /FontDescriptor /FontName /ABCDEF+Symbol /Flags 4 /FontFile 8 0 R >>");
    source.add_stream(7, "<< >>", "begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <0058> endbfchar endcmap");
    source.add_stream(8, "<< >>", tw::test::read_file("/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1"));
    for (const bool paints : {false, true}) {
        InterpreterSettings settings;
        InterpreterCache cache;
        const FontEnvironment env{&source, settings.font_provider, settings.cmap_provider, cache.faces, settings.decode_limit, kMaxCMapEntries, paints};
        const auto font = load_font(env, source.load({5, 0}));
        EXPECT_EQ(face_pending(*font), !paints) << paints;
        std::string scratch;
        EXPECT_EQ(unicode_of(*font, {'A', 1}, scratch), std::optional<std::string_view>("X")) << paints;
        EXPECT_EQ(width_of(*font, {'a', 1}), std::optional<double>(631)) << paints;
        EXPECT_EQ(face_pending(*font), !paints) << paints;
        EXPECT_EQ(unicode_of(*font, {'a', 1}, scratch), std::optional<std::string_view>("\xce\xb1")) << paints;  // alpha
        EXPECT_FALSE(face_pending(*font)) << paints;
        EXPECT_FALSE(font->substituted) << paints;
        EXPECT_EQ(font->glyph_names['a'], "alpha") << paints;
    }
}

TEST(Faces, SubstituteGlyphsAreScaledToTheFontsWidths) {
    // Helvetica's "A" and "B" are 667 units wide: a font giving "A" twice that has it drawn twice
    // as wide; the width it gives "B" is the face's own, and "C" differs by under one percent.
    MemorySource source;
    source.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /Widths [1334 667 726] >>");
    InterpreterSettings settings;
    InterpreterCache cache;
    const FontEnvironment env{&source, settings.font_provider, settings.cmap_provider, cache.faces, settings.decode_limit};
    const auto font = load_font(env, source.load({5, 0}));
    ASSERT_TRUE(font->face && font->substituted);
    const struct {
        char code;
        double x_scale;
    } cases[] = {{'A', 2}, {'B', 1}, {'C', 1}, {'A', 2}};  // the second "A" comes from what the first found
    for (const auto& c : cases) {
        const auto painted = painted_glyph(*font, {static_cast<std::uint32_t>(c.code), 1});
        EXPECT_EQ(painted.index, glyph_index_of(*font, {static_cast<std::uint32_t>(c.code), 1})) << c.code;
        EXPECT_NEAR(painted.x_scale, c.x_scale, 1e-3) << c.code;
    }
    EXPECT_FALSE(painted_glyph(*font, {0, 1}).index);
}

TEST(Faces, FontFilesAreOpenedWithinTheirLimitAndReadWholeOrOnDemand) {
    const auto dir = std::filesystem::temp_directory_path() / ("weft-font-bytes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "six", std::ios::binary) << "abcdef";
    std::ofstream(dir / "empty", std::ios::binary).flush();
    std::filesystem::create_symlink(dir / "six", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening it for reading would wait for a writer
    const struct {
        const char* file;
        std::uint64_t limit, whole_up_to;
        const char* bytes;  // null: not read
    } cases[] = {
        {"six", 100, 0, "abcdef"}, {"six", 6, 0, "abcdef"}, {"six", 5, 0, nullptr}, {"link", 100, 0, "abcdef"},
        {"six", 100, 6, "abcdef"}, {"six", 5, 6, nullptr},  {"link", 100, 100, "abcdef"},
        {"empty", 100, 0, nullptr}, {"folder", 100, 0, nullptr}, {"missing", 100, 100, nullptr}, {"fifo", 100, 100, nullptr},
    };
    const auto text_of = [](const std::optional<Bytes>& part) { return part ? std::string(part->begin(), part->end()) : std::string("(none)"); };
    for (const auto& c : cases) {
        auto opened = open_font_file((dir / c.file).string(), c.limit, c.whole_up_to);
        ASSERT_EQ(opened.has_value(), c.bytes != nullptr) << c.file << " " << c.limit;
        if (!opened) continue;
        const FontBytes copy = *opened;
        opened.reset();  // the copy keeps the file open, or its bytes
        const bool whole = c.whole_up_to >= 6;
        EXPECT_EQ(copy.data.size(), whole ? 6u : 0u) << c.file;
        EXPECT_EQ(copy.size(), 6u);
        EXPECT_EQ(text_of(copy.read_part(0, 6)), c.bytes);
        EXPECT_EQ(text_of(copy.read_part(2, 3)), "cde");
        EXPECT_EQ(text_of(copy.read_part(4, 3)), "(none)");  // past the end
        // A file cut short after opening gives short reads, or the bytes read whole; never a fault.
        std::filesystem::resize_file(dir / "six", 2);
        EXPECT_EQ(text_of(copy.read_part(0, 6)), whole ? "abcdef" : "(none)");
        EXPECT_EQ(text_of(copy.read_part(0, 2)), "ab");
        std::ofstream(dir / "six", std::ios::binary) << "abcdef";
    }
    std::filesystem::remove_all(dir);

    const FontBytes embedded(std::make_shared<const Bytes>(Bytes{1, 2, 3}));
    EXPECT_EQ(embedded.data.size(), 3u);
    EXPECT_EQ(embedded.read_part(1, 2), (Bytes{2, 3}));
    EXPECT_FALSE(embedded.read_part(2, 2));
    EXPECT_FALSE(FontBytes(SharedBuffer{}));
}

// What a face reads of a font file, glyph by glyph, for comparing faces.
std::string face_reading(const FontFace& face) {
    std::string reading;
    for (const char* name : {"A", "g", "Z", "ampersand", "germandbls"}) {
        const auto glyph = face.glyph_by_name(name);
        reading += std::string(name) + ":" + std::to_string(glyph.value_or(0));
        if (glyph) reading += "/" + std::to_string(face.advance(*glyph).value_or(-1)) + "/" + std::to_string(face.outline(*glyph).size());
        reading += " ";
    }
    return reading;
}

// A face's first few names are looked up one by one, the later ones in an index of all its names:
// both ways find the same glyph for every name, and nothing for a name the face lacks.
TEST(Faces, NamesLookedUpOneByOneAndThroughTheIndexFindTheSameGlyphs) {
    for (const char* file : {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1"}) {
        if (!std::filesystem::exists(file)) GTEST_SKIP() << "no URW base-35 fonts";
        const auto opened = open_font_file(file, std::uint64_t{1} << 30);
        ASSERT_TRUE(opened) << file;
        const auto face = FontFace::open(make_face_library(), *opened, 0);
        ASSERT_TRUE(face) << file;
        const std::vector<std::string> names{"A", "space", "no-such-glyph", "alpha", ".notdef", "g", "Omega", "ampersand", "zero",
                                             "germandbls", "arrowright", "B", "bullet", "A", "summation", "z"};
        std::vector<std::optional<std::uint32_t>> first, again;
        for (const auto& name : names) first.push_back(face->glyph_by_name(name));
        for (const auto& name : names) again.push_back(face->glyph_by_name(name));
        EXPECT_EQ(first, again) << file;
        EXPECT_FALSE(first[2]) << file;
        EXPECT_TRUE(std::count_if(first.begin(), first.end(), [](const auto& glyph) { return glyph.has_value(); }) >= 4) << file;
    }
}

// A substitute font file is read once, when it is opened: faces opened from it later, in other
// caches, and the glyphs they read first, come from those bytes even after the file has changed.
TEST(Faces, ASmallFontFileIsReadOnceWhenOpened) {
    const std::filesystem::path original = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    if (!std::filesystem::exists(original)) GTEST_SKIP() << "no URW base-35 fonts";
    const auto path = std::filesystem::temp_directory_path() / ("weft-font-once-" + std::to_string(::getpid()) + ".otf");
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    const auto opened = open_font_file(path.string(), std::uint64_t{1} << 30);
    ASSERT_TRUE(opened);
    const auto first = FontFace::open(make_face_library(), *opened, 0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->glyph_by_name("A"));
    // The same file, its bytes all zero.
    std::ofstream(path, std::ios::binary | std::ios::in) << std::string(std::filesystem::file_size(path), '\0');
    const auto second = FontFace::open(make_face_library(), *opened, 0);
    ASSERT_TRUE(second);
    const std::string reading = face_reading(*second);
    EXPECT_EQ(reading.find(":0 "), std::string::npos) << reading;
    EXPECT_EQ(face_reading(*first), reading);
    std::filesystem::remove(path);
}

// Read system calls the process has made so far.
std::uint64_t reads_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return 0;
}

// A large collection is read on demand, but its tables once: a face opened from it in another
// cache (another text page, another worker) reads nothing of it again.
TEST(Faces, FacesOfAFontFileInManyCachesShareOneReadingOfItsTables) {
    const std::string collection = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    if (!std::filesystem::exists(collection)) GTEST_SKIP() << "no Noto CJK collection";
    const auto opened = open_font_file(collection, std::uint64_t{1} << 30);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->data.empty());  // read on demand
    const auto first = FontFace::open(make_face_library(), *opened, 2);
    ASSERT_TRUE(first);
    const auto square = first->unicode_glyph(U'\u6B22');
    ASSERT_TRUE(square);
    // Reading the count is itself a read or two.
    const std::uint64_t probe_start = reads_so_far(), before = reads_so_far(), probe = before - probe_start;
    const auto second = FontFace::open(make_face_library(), *opened, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(reads_so_far() - before, probe);
    EXPECT_EQ(second->unicode_glyph(U'\u6B22'), square);
}

}  // namespace
}  // namespace weft::test
