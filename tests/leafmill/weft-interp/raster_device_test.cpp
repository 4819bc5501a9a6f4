// The Cairo rasteriser on its own: the pixel swizzle, transparency, the quick flag, content that
// Cairo must never see (singular matrices, huge coordinates, runaway dashes), tiles that equal
// the crop of the whole page, and nesting limits on a render worker's 2 MiB stack.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <set>

#include "leafmill/thread_name.hpp"
#include "interp/interpreter.hpp"
#include "raster/pixels/pixel_format.hpp"
#include "raster/rasterize_page.hpp"
#include "raster_test_support.hpp"

namespace {

using namespace weft::test;

std::array<std::uint8_t, 4> pixel_at(const leafmill::PageResult& result, std::uint32_t x, std::uint32_t y) {
    std::array<std::uint8_t, 4> out{};
    std::memcpy(out.data(), &result.pixels.at(std::size_t{y} * result.width + x), 4);
    return out;
}

TEST(PixelFormat, NativePremultipliedToStraightRgba) {
    struct SwizzleCase {
        std::uint32_t native;
        std::array<std::uint8_t, 4> rgba;
    };
    const SwizzleCase cases[] = {
        {0x00000000, {0, 0, 0, 0}},          // uncovered
        {0x00FFFFFF, {0, 0, 0, 0}},          // alpha 0 whatever the channels say
        {0xFF102030, {0x10, 0x20, 0x30, 255}},
        {0x80800000, {255, 0, 0, 128}},      // half-covered red
        {0x80404040, {128, 128, 128, 128}},
        {0x01010000, {255, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &c.native, 4);
        weft::native_premultiplied_to_rgba(bytes);
        EXPECT_EQ(bytes, c.rgba) << std::hex << c.native;
        if (c.rgba[3] != 0) {
            EXPECT_EQ(weft::native_premultiplied_pixel(c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]) >> 24, c.rgba[3]);
        }
    }
    std::array<std::uint8_t, 6> partial{0x30, 0x20, 0x10, 0xFF, 9, 9};  // a trailing partial pixel stays
    weft::native_premultiplied_to_rgba(partial);
    EXPECT_EQ(partial, (std::array<std::uint8_t, 6>{0x10, 0x20, 0x30, 0xFF, 9, 9}));
}

TEST(Rasterizer, TransparentBackgroundAndPartialAlpha) {
    const std::string bytes = one_page_file("/Half gs 1 0 0 rg 0 0 100 200 re f 0 0 1 rg 100 0 50 200 re f",
                                            "/Resources << /ExtGState << /Half << /ca 0.5 >> >> >>");
    const auto document = parse_bytes(bytes);
    ASSERT_TRUE(document);
    weft::RenderSettings render;
    render.width = 200;
    render.height = 200;
    render.background = {0, 0, 0, 0};
    weft::InterpreterCache cache;
    const weft::Words words = weft::rasterize_page(*document, document->pages[0], cache, weft::InterpreterSettings{}, render);
    const auto* buffer = reinterpret_cast<const std::uint8_t*>(words.data());
    const auto at = [&](std::size_t x, std::size_t y) { return std::array<std::uint8_t, 4>{buffer[(y * 200 + x) * 4], buffer[(y * 200 + x) * 4 + 1], buffer[(y * 200 + x) * 4 + 2], buffer[(y * 200 + x) * 4 + 3]}; };
    EXPECT_EQ(at(50, 100), (std::array<std::uint8_t, 4>{255, 0, 0, 128}));  // straight colour, half alpha
    EXPECT_EQ(at(120, 100), (std::array<std::uint8_t, 4>{0, 0, 255, 128}));
    EXPECT_EQ(at(180, 100), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));  // uncovered stays zero
}

TEST(Rasterizer, QuickRenderDoesNotAntiAlias) {
    const std::string bytes = one_page_file("10 10 m 190 30 l 60 190 l h f 3 w 20 180 m 190 120 l S", "");
    const auto document = parse_bytes(bytes);
    ASSERT_TRUE(document);
    const leafmill::RenderOptions options;
    const auto settings = leafmill::make_interpreter_settings(options);
    const auto shades = [&](bool quick) {
        weft::InterpreterCache cache;
        leafmill::PageJob job;
        job.scale = 1;
        job.quick = quick;
        const auto result = leafmill::run_page_job(*document, cache, settings, options, job);
        std::set<std::uint8_t> seen;
        for (std::uint32_t y = 0; y < result.height; ++y)
            for (std::uint32_t x = 0; x < result.width; ++x) seen.insert(pixel_at(result, x, y)[0]);
        return seen;
    };
    EXPECT_EQ(shades(true), (std::set<std::uint8_t>{0, 255}));
    EXPECT_GT(shades(false).size(), 2u);
}

TEST(Rasterizer, BadOperatorsLeaveLaterContentDrawn) {
    // Each of these would put Cairo into an error state, or run away, if handed over as it is.
    const std::string hostile =
        "q 0 0 0 0 0 0 cm 0 0 10 10 re f 0 0 m 10 10 l S Q "
        "q 1e30 0 0 1e30 0 0 cm 0 0 1 1 re f 2 w 0 0 m 1 1 l S Q "
        "q 1e-30 0 0 1e-30 0 0 cm 0 0 1 1 re W n 0 0 1 1 re f Q "
        "1e300 1e300 m -1e300 5 l 3e38 -3e38 l h f "
        "q 1e150 0 0 1e150 0 0 cm 1e300 1e300 m 1e300 2e300 l 2e300 1e300 l h f Q "  // no point survives
        "q 1e9 w 0 0 m 1 0 l S Q "
        "q [-1 2] 0 d 0 0 m 200 0 l S [0 0] 0 d 0 0 m 200 0 l S Q "
        "q 2 w [0.00001 0.00001] 0 d 10 100 m 190 100 l S Q "
        "q 1 0 0 rg 0 0 0 rg 40 40 re f Q "
        "0 0 1 rg 50 120 100 60 re f";
    const auto document = parse_bytes(one_page_file(hostile, ""));
    ASSERT_TRUE(document);
    const auto result = render_job(*document, 1);
    ASSERT_FALSE(result.message);
    EXPECT_EQ(pixel_at(result, 100, 50), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));  // the last fill
    EXPECT_EQ(pixel_at(result, 100, 100), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));   // the runaway dash, solid
}

// A wide gray image of uneven samples, none of them a white-space byte, inline, drawn 1.5 device
// pixels a sample at scale 1.5 (every third pixel centre on a sample edge) and unsmoothed, long
// enough for Cairo's fixed-point steps along a row to stray.
// `placement` is the image's cm matrix.
std::string uneven_inline_image(const std::string& placement) {
    std::string samples;
    for (unsigned i = 0; i < 128 * 16; ++i) samples += static_cast<char>(0x80 | ((i * 2654435761U) >> 25));
    return "q " + placement + " cm BI /W 128 /H 16 /CS /G /BPC 8 ID\n" + samples + "\nEI Q ";
}

TEST(Rasterizer, TilesEqualTheCropOfTheWholePage) {
    const std::string content =
        "q 0.7 0 0 0.7 13.37 21.1 cm 1 0 0 rg 30 30 m 30 200 180 -20 170 170 c f Q "
        "3.3 w [7 3] 1.5 d 0 0 1 RG 15.25 180.5 m 185.7 20.3 l 120 190 l S "
        "q 50.5 50.5 90.25 90.75 re W n 0 0.6 0 rg 0 0 200 200 re f* Q "
        "BT /F1 23.7 Tf 0.2 0.2 0.2 rg 12.3 60.7 Td (Tiles agree) Tj 1 Tr 0.8 w 0 -30 Td (Outlined) Tj ET "
        "0.25 w 0 0 0 RG 3 3 m 197 197 l S "
        // A round-joined frame along a clip box off the pixel grid, wholly inside the page, the
        // pen not reaching the next pixel row or column beyond the box.
        "q 5.2 150.6 40.2 39.6 re W n 1 j 0.75 w 0.4 G 5.2 150.6 40.2 39.6 re S Q " +
        uneven_inline_image("128 0 0 16 10 100") +
        // Sources Cairo samples through its fixed point: an image drawn smaller (smoothed), a
        // turned axial shading extended at one end, and a turned pattern cell.
        uneven_inline_image("40.3 2.1 -0.7 5.1 150.2 20.7") +
        "q 20.5 20 160 70.3 re W n q 0.8 0.6 -0.6 0.8 100.3 0.7 cm /Sh sh Q Q "
        "q /Pattern cs /P scn 110.2 110.7 80 80 re f Q";
    const auto document = parse_bytes(one_page_file(
        content, "/Resources << /Font << /F1 5 0 R >> /Shading << /Sh 6 0 R >> /Pattern << /P 7 0 R >> >>",
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 97.3 0] /Extend [false true] "
         "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.3 1] /N 1 >> >>",
         stream_object("1 0.5 0 rg 0 0 5 5 re f 0 0 1 rg 5 5 5 5 re f",
                       "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [0.866 0.5 -0.5 0.866 0 0]")}));
    ASSERT_TRUE(document);
    const float scale = 1.5f;
    const auto page = render_job(*document, scale);
    ASSERT_FALSE(page.message);
    ASSERT_EQ(page.width, 300u);
    const leafmill::TileRect tiles[] = {{0, 0, 64, 48}, {236, 252, 64, 48}, {118, 127, 70, 53}, {270, 100, 64, 40}};
    for (const auto& t : tiles) {
        const auto tile = render_job(*document, scale, t);
        ASSERT_FALSE(tile.message);
        ASSERT_EQ(tile.width, t.width);
        std::size_t compared = 0;
        for (std::uint32_t y = 0; y < t.height; ++y)
            for (std::uint32_t x = 0; x < t.width; ++x) {
                if (t.x + x >= page.width || t.y + y >= page.height) {
                    EXPECT_EQ(pixel_at(tile, x, y), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));  // beyond the page: background
                    continue;
                }
                ASSERT_EQ(pixel_at(tile, x, y), pixel_at(page, t.x + x, t.y + y)) << "tile at " << t.x << "," << t.y << " pixel " << x << "," << y;
                ++compared;
            }
        EXPECT_GT(compared, 0u);
    }
}

// A row of glyphs the tile's right edge cuts through: every glyph is drawn whole wherever the tile
// ends, so the tile's pixels next to the cut are the page's.
TEST(Rasterizer, GlyphsCutByATileEdgeEqualThePage) {
    const auto document = parse_bytes(one_page_file("BT /F1 24 Tf 72 720 Td (WWWWWWWWWWWWWWWWWWWWWWWWW) Tj ET",
                                                     "/Resources << /Font << /F1 5 0 R >> >>",
                                                     {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}, "[0 0 612 792]"));
    ASSERT_TRUE(document);
    const auto page = render_job(*document, 1.5f);
    ASSERT_FALSE(page.message);
    for (const std::uint32_t left : {0u, 37u, 300u}) {
        const leafmill::TileRect rect{left, 0, 256, 160};
        const auto tile = render_job(*document, 1.5f, rect);
        ASSERT_FALSE(tile.message);
        for (std::uint32_t y = 0; y < rect.height; ++y)
            for (std::uint32_t x = 0; x < rect.width; ++x)
                ASSERT_EQ(pixel_at(tile, x, y), pixel_at(page, left + x, y)) << "tile at " << left << " pixel " << x << "," << y;
    }
}

// Forms nested to their limit, the innermost showing a Type 3 glyph whose procedure shows itself:
// both limits hold on a render worker's stack, and what lies within them is drawn.
TEST(Rasterizer, NestingLimitsFitAWorkerStack) {
    std::vector<std::string> objects = {
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R >> "
        "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] /Resources << /Font << /T3 5 0 R >> >> >>",
        stream_object("1000 0 d0 0 0 500 500 re f BT /T3 1000 Tf 0.5 0 0 0.5 500 500 Tm (a) Tj ET")};
    const int forms = weft::kMaxFormDepth + 2;
    for (int i = 0; i < forms; ++i) {
        const int number = 7 + i;
        const std::string inner = i + 1 < forms ? "/X Do" : "BT /T3 180 Tf 10 10 Td (a) Tj ET";
        const std::string next = i + 1 < forms ? "/XObject << /X " + std::to_string(number + 1) + " 0 R >>" : "";
        objects.push_back(stream_object(inner, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /T3 5 0 R >> " + next + " >>"));
    }
    const auto document = parse_bytes(one_page_file("0 0 1 rg 100 100 100 100 re f /X Do", "/Resources << /XObject << /X 7 0 R >> >>", objects));
    ASSERT_TRUE(document);
    std::promise<leafmill::PageResult> done;
    auto result_future = done.get_future();
    ASSERT_TRUE(leafmill::start_named_thread("raster-stack-test", "raster-stack", [&] { done.set_value(render_job(*document, 2)); }));
    const auto result = result_future.get();
    ASSERT_FALSE(result.message);
    EXPECT_EQ(pixel_at(result, 350, 50), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));  // the page's own fill
}

}  // namespace
