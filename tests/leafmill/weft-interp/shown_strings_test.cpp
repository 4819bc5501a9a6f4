// Strings shown at once: a device that only records gets one call per shown string, with the very
// glyphs, bit for bit, that a device that paints gets one by one.
#include <gtest/gtest.h>

#include <cstring>

#include "interp_test_support.hpp"

namespace weft::test {
namespace {

// Runs small text pages through two devices and compares what each one records. StringRecorder
// counts the record_glyphs calls and hands each string on to the base device, which breaks it up
// into record_glyph calls, while PaintingRecorder says that it paints and so gets its glyphs
// singly. Both end in GlyphRecorder's list, in drawing order, so entry i of one list must match
// entry i of the other.
struct RecordedGlyph {
    std::optional<std::string> text;
    std::uint32_t code = 0;
    std::optional<double> width;
    Matrix transform, glyph_transform;
    DrawMode mode = DrawMode::Fill;
};

// Compares bytes because == would take 0.0 and -0.0 as equal and a NaN as unequal to itself. This
// holds only while Matrix has no padding bytes.
bool same_matrix_bits(const Matrix& a, const Matrix& b) { return std::memcmp(&a, &b, sizeof(Matrix)) == 0; }

struct GlyphRecorder : Device {
    std::vector<RecordedGlyph> glyphs;
    void record_glyph(const Glyph& glyph, const Matrix& transform, const Matrix& glyph_transform, DrawMode mode) override {
        // The text is copied into a string of the record's own, since the list is read after the
        // page has run.
        glyphs.push_back({glyph.text ? std::optional<std::string>(*glyph.text) : std::nullopt, glyph.code.code, glyph.width, transform,
                          glyph_transform, mode});
    }
};

struct StringRecorder : GlyphRecorder {
    int strings = 0;
    void record_glyphs(const ShownString& shown, const Matrix& transform, DrawMode mode) override {
        ++strings;
        // Without this call to the base the strings would be counted but no glyphs recorded.
        Device::record_glyphs(shown, transform, mode);
    }
};

struct PaintingRecorder : GlyphRecorder {
    bool paints() const override { return true; }
};

TEST(ShownStrings, OneCallPerStringWithTheGlyphsOneByOneGives) {
    const std::string simple = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const std::string type3 = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
                              "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [500] /Resources << >> >>";
    const struct {
        const char* operators;
        const std::string& font;
        // Expected record_glyphs calls, where an empty string makes none: (Kern), (ing), () and
        // (s) give 3. Zero means that every glyph came through record_glyph directly.
        int strings;
        // Expected records, not characters: the 8 characters of (both) and (clip) give 12.
        std::size_t glyphs;
    } cases[] = {
        {"20 50 Td (Hello world) Tj", simple, 1, 11},
        {"20 50 Td [(Kern) -120 (ing) 40.5 () (s)] TJ", simple, 3, 8},
        {"2 Tc 5 Tw 80 Tz 3 Ts 12 TL (a b  c) Tj T* (d) ' 1 2 (e) \"", simple, 3, 8},
        {"0.8 0.6 -0.6 0.8 20 30 Tm (turned) Tj (and on) Tj", simple, 2, 12},
        {"1 0 0.3 1 20 30 Tm 1 Tr (stroked) Tj 3 Tr (hidden) Tj", simple, 2, 13},
        // A negative zero in the text matrix turns positive as the first glyph moves it: the
        // glyphs after it go in a call of their own.
        {"-0.0 1 -1 -0.0 50 20 Tm (up) Tj", simple, 2, 2},
        {"2 Tr (both) Tj 7 Tr (clip) Tj", simple, 0, 12},
        {"(a) Tj", type3, 0, 1},
    };
    for (const auto& c : cases) {
        auto source = one_page("BT /F1 10 Tf " + std::string(c.operators) + " ET", "/Resources << /Font << /F1 5 0 R >> >>");
        // Object 5 is the one /F1 refers to in the page's resources.
        source.add(5, c.font);
        StringRecorder at_once;
        PaintingRecorder one_by_one;
        run_page(source, at_once);
        run_page(source, one_by_one);
        EXPECT_EQ(at_once.strings, c.strings) << c.operators;
        // Stops the test on a mismatch, as the loop below indexes both lists up to c.glyphs.
        ASSERT_EQ(at_once.glyphs.size(), c.glyphs) << c.operators;
        ASSERT_EQ(one_by_one.glyphs.size(), c.glyphs) << c.operators;
        for (std::size_t i = 0; i < c.glyphs; ++i) {
            const auto& a = at_once.glyphs[i];
            const auto& b = one_by_one.glyphs[i];
            EXPECT_EQ(a.text, b.text) << c.operators << " " << i;
            EXPECT_EQ(a.code, b.code) << c.operators << " " << i;
            // Checked apart from the value, because value_or(0) below makes a missing width look
            // like a width of 0.
            EXPECT_EQ(a.width.has_value(), b.width.has_value()) << c.operators << " " << i;
            const double width_a = a.width.value_or(0), width_b = b.width.value_or(0);
            EXPECT_EQ(std::memcmp(&width_a, &width_b, sizeof(double)), 0) << c.operators << " " << i;
            EXPECT_TRUE(same_matrix_bits(a.transform, b.transform)) << c.operators << " " << i;
            EXPECT_TRUE(same_matrix_bits(a.glyph_transform, b.glyph_transform)) << c.operators << " " << i;
            EXPECT_EQ(a.mode, b.mode) << c.operators << " " << i;
        }
    }
}

}  // namespace
}  // namespace weft::test
