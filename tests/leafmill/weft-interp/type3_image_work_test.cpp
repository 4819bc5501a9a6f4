// Type 3 glyphs whose procedures draw inline images: a page repeating a glyph finds where its
// image ends and decodes it once, not at every glyph, and draws what it would draw afresh.
#include <gtest/gtest.h>
#include <zlib.h>

#include "filters/flate.hpp"
#include "raster_test_support.hpp"

namespace {

using namespace weft::test;

std::string deflated_text(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9), Z_OK);
    out.resize(size);
    return out;
}

// A page showing `text` in a Type 3 font whose glyphs a, b, c and d each draw `image` (an inline
// image's dictionary entries, then its data) over the glyph's square.
std::string type3_image_page(const std::string& text, const std::string& image) {
    const std::string procedure = stream_object("1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm BI " + image + "\nEI Q");
    return one_page_file("0 0 1 rg BT /T3 40 Tf 10 80 Td (" + text + ") Tj ET", "/Resources << /Font << /T3 5 0 R >> >>",
                         {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                          "/CharProcs << /a 6 0 R /b 7 0 R /c 8 0 R /d 9 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b /c /d] >> "
                          "/FirstChar 97 /LastChar 100 /Widths [1000 1000 1000 1000] >>",
                          procedure, procedure, procedure, procedure});
}

CountedDrawing draw_glyph_page(const std::string& file) { return draw_counted(file, 1.0f, weft::bytes_inflated_on_this_thread); }

TEST(Type3ImageWork, ARepeatedGlyphInflatesItsImageOnce) {
    constexpr std::size_t kTail = std::size_t{1} << 20;
    const std::string rows = "\x0F\x0F\x0F\x0F\xF0\xF0\xF0\xF0";
    std::string grey(64 * 64, '\0');
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<char>(i * 7 % 251);
    const struct {
        const char* name;
        std::string image;
        std::uint64_t most_inflated;  // for the whole page of 40 glyphs
    } cases[] = {
        // 8 bytes of rows, then a megabyte the image never reads: inflated once to decode it, and
        // searched for its end only as far as its rows reach.
        {"stencil with a long tail", "/W 8 /H 8 /IM true /F /Fl ID " + deflated_text(rows + std::string(kTail, '\0')), kTail + 64 * 1024},
        // Searched once and decoded once.
        {"grey image", "/W 64 /H 64 /CS /G /BPC 8 /F /Fl ID " + deflated_text(grey), 2 * grey.size()},
    };
    for (const auto& c : cases) {
        const CountedDrawing forty = draw_glyph_page(type3_image_page(std::string(40, 'a'), c.image));
        EXPECT_LE(forty.counted, c.most_inflated) << c.name;
        // One glyph repeated draws what four glyphs of the same procedure draw, each read afresh.
        const CountedDrawing repeated = draw_glyph_page(type3_image_page("aaaa", c.image)), distinct = draw_glyph_page(type3_image_page("abcd", c.image));
        EXPECT_GT(marked_pixels(repeated.image), 4u * 400) << c.name;
        EXPECT_EQ(repeated.image.rgb, distinct.image.rgb) << c.name;
    }
}

}  // namespace
