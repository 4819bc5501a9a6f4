// The page raster function on its own: buffer checks, the background, and a run through the
// page's content and annotations that honours the cancel flag and reports warnings, also when the
// flag stops a run inside a transparency group, a soft mask or a pattern cell.
#include <gtest/gtest.h>

#include <atomic>

#include "interp_test_support.hpp"
#include "raster/rasterize_page.hpp"
#include "raster/rasterize_page_on.hpp"

namespace {

using weft::RenderSettings;

struct Drawn {
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> warnings;
    std::vector<std::string> details;
};

weft::ParsedDocument document_of(const weft::test::MemorySource& source) {
    weft::ParsedDocument document;
    document.objects = std::make_shared<weft::test::MemorySource>(source);
    document.catalog = document.objects->load({1, 0});
    document.pages = weft::collect_pages(*document.objects, document.catalog);
    return document;
}

Drawn draw_on(weft::SurfaceMaker make_surface, const weft::ParsedDocument& document, RenderSettings render, std::size_t buffer_bytes,
              weft::InterpreterSettings settings = {}, std::uint8_t filled_with = 0) {
    Drawn drawn;
    drawn.pixels.assign(buffer_bytes, filled_with);
    settings.warning_sink = std::make_shared<weft::WarningSink>([&drawn](std::uint8_t kind, std::string_view details) {
        drawn.warnings.push_back(kind);
        drawn.details.emplace_back(details);
    });
    weft::InterpreterCache cache;
    if (make_surface) weft::rasterize_page_on(make_surface, document, document.pages.at(0), cache, settings, render, drawn.pixels);
    else weft::rasterize_page(document, document.pages.at(0), cache, settings, render, drawn.pixels);
    return drawn;
}

Drawn draw(const weft::ParsedDocument& document, RenderSettings render, std::size_t buffer_bytes, weft::InterpreterSettings settings = {},
           std::uint8_t filled_with = 0) {
    return draw_on(nullptr, document, render, buffer_bytes, std::move(settings), filled_with);
}

RenderSettings sized(std::uint32_t width, std::uint32_t height, std::array<float, 4> background = {1, 1, 1, 1}) {
    RenderSettings render;
    render.width = width;
    render.height = height;
    render.background = background;
    return render;
}

TEST(RasterizePage, BackgroundAndBufferLength) {
    const auto document = document_of(weft::test::one_page("0 0 1 rg 0 0 10 10 re f"));
    const auto white = draw(document, sized(3, 2), 3 * 2 * 4);
    EXPECT_EQ(white.pixels, std::vector<std::uint8_t>(24, 255));

    RenderSettings coloured = sized(2, 1, {1, 0, 0.2f, 1});
    coloured.page_color = weft::PageColor{{1, 2, 3, 4, 5, 6}};  // only the background floats paint
    EXPECT_EQ(draw(document, coloured, 8).pixels, (std::vector<std::uint8_t>{255, 0, 51, 255, 255, 0, 51, 255}));

    EXPECT_EQ(draw(document, sized(2, 2, {0, 0, 0, 0}), 16).pixels, std::vector<std::uint8_t>(16, 0));  // transparent: untouched
    const auto wrong_length = draw(document, sized(3, 2), 3 * 2 * 4 - 1);
    EXPECT_EQ(wrong_length.pixels, std::vector<std::uint8_t>(23, 0));
    EXPECT_TRUE(wrong_length.warnings.empty());
}

// Buffers are reused from page to page, so every byte is written whatever the buffer held.
TEST(RasterizePage, WritesEveryByteWhateverTheBufferHeld) {
    const auto document = document_of(weft::test::one_page("0 0 1 rg 2 2 4 4 re f 1 0 0 RG 0.3 w 0 0 m 10 7 l S"));
    struct Case {
        std::uint32_t width, height;
        std::array<float, 4> background;
    };
    // 40000 pixels wide is beyond what Cairo draws: the page gets its background only.
    for (const auto& c : {Case{9, 7, {1, 1, 1, 1}}, Case{9, 7, {0, 0, 0, 0}}, Case{9, 7, {0.2f, 0.4f, 0.6f, 0.5f}},
                          Case{40000, 1, {1, 0, 0.2f, 1}}, Case{40000, 1, {1, 1, 1, 0}}}) {
        const std::size_t bytes = std::size_t{c.width} * c.height * 4;
        const auto clean = draw(document, sized(c.width, c.height, c.background), bytes);
        const auto unclean = draw(document, sized(c.width, c.height, c.background), bytes, {}, 0xA5);
        EXPECT_EQ(clean.pixels, unclean.pixels) << c.width << " " << c.background[3];
    }
    const auto wide = draw(document, sized(40000, 1, {1, 0, 0.2f, 1}), 160000, {}, 0xA5);
    EXPECT_EQ(std::vector<std::uint8_t>(wide.pixels.begin(), wide.pixels.begin() + 8), (std::vector<std::uint8_t>{255, 0, 51, 255, 255, 0, 51, 255}));
    const auto wide_clear = draw(document, sized(40000, 1, {1, 1, 1, 0}), 160000, {}, 0xA5);
    EXPECT_EQ(wide_clear.pixels, std::vector<std::uint8_t>(160000, 0));
}

// A page whose drawing surface or context cannot be had (as when memory runs out) shows its
// background and says its content is incomplete: never a clean page.
TEST(RasterizePage, NoRoomToDrawIsReported) {
    const auto document = document_of(weft::test::one_page("0 0 0 rg 0 0 10 10 re f"));
    struct Case {
        const char* name;
        weft::SurfaceMaker make_surface;
        const char* status;
    };
    const Case cases[] = {
        {"no surface",
         [](const RenderSettings&, weft::Words&) { return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, 1); },
         "invalid value"},
        {"no context on the surface",
         [](const RenderSettings&, weft::Words&) {
             cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
             cairo_surface_finish(surface);
             return surface;
         },
         "finished"},
    };
    for (const auto& c : cases) {
        const auto drawn = draw_on(c.make_surface, document, sized(2, 1, {1, 0, 0.2f, 1}), 8, {}, 0xA5);
        EXPECT_EQ(drawn.pixels, (std::vector<std::uint8_t>{255, 0, 51, 255, 255, 0, 51, 255})) << c.name;
        ASSERT_EQ(drawn.warnings, std::vector<std::uint8_t>{2}) << c.name;  // content incomplete
        EXPECT_NE(drawn.details[0].find(c.status), std::string::npos) << c.name << ": " << drawn.details[0];
    }
    // Wider than Cairo draws: the same report from the rasteriser's own surface.
    EXPECT_EQ(draw(document, sized(40000, 1), 160000).warnings, std::vector<std::uint8_t>{2});
    EXPECT_TRUE(draw(document, sized(2, 1), 8).warnings.empty());
}

TEST(RasterizePage, RunsContentAndAnnotationsUnlessCancelled) {
    const auto document = document_of(weft::test::one_page("/Missing Do 0 0 10 10 re f"));
    EXPECT_EQ(draw(document, sized(1, 1), 4).warnings, std::vector<std::uint8_t>{4});  // the content ran
    weft::InterpreterSettings cancelled;
    cancelled.cancel_flag = std::make_shared<const std::atomic<bool>>(true);
    const auto stopped = draw(document, sized(1, 1), 4, cancelled);
    EXPECT_TRUE(stopped.warnings.empty());
    EXPECT_EQ(stopped.pixels, std::vector<std::uint8_t>(4, 255));  // the background is still there
}

// The run is cancelled at the first warning, which a missing XObject raises: inside a group,
// a soft mask's group or a pattern cell, each with a save still open. Cairo must be unwound
// cleanly (the sanitised build reports any allocation left behind) and what the group drew
// before the stop still reaches the page.
TEST(RasterizePage, CancelInsideGroupsMasksAndCellsLeavesNothingBehind) {
    struct CancelCase {
        const char* name;
        const char* content;
        const char* resources;
        const char* object_5;
        std::array<std::uint8_t, 4> at_10_90;  // where the first fill went: shown only through a group
    };
    const CancelCase cases[] = {
        {"group", "/Half gs /F Do 0 0 1 rg 0 0 200 100 re f", "/XObject << /F 5 0 R >> /ExtGState << /Half << /ca 0.5 >> >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Group << /S /Transparency >> >>", {255, 127, 127, 255}},
        {"soft mask", "/M gs 0 0 1 rg 0 0 200 100 re f", "/ExtGState << /M << /SMask << /S /Alpha /G 5 0 R >> >> >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Group << /S /Transparency /I true >> >>", {255, 255, 255, 255}},
        {"pattern cell", "/Pattern cs /P scn 0 0 200 100 re f 0 0 1 rg 0 0 200 100 re f", "/Pattern << /P 5 0 R >>",
         "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep 100 /YStep 100 >>", {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        auto source = weft::test::one_page(c.content, std::string("/Resources << ") + c.resources + " >>");
        source.add_stream(5, c.object_5, "q 1 0 0 rg 0 0 50 50 re f /Missing Do 0 1 0 rg 0 0 200 100 re f Q");
        const auto document = document_of(source);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        weft::InterpreterSettings settings;
        settings.cancel_flag = cancel;
        settings.warning_sink = std::make_shared<weft::WarningSink>([cancel](std::uint8_t, std::string_view) { cancel->store(true); });
        std::vector<std::uint8_t> pixels(200 * 100 * 4);
        weft::InterpreterCache cache;
        weft::rasterize_page(document, document.pages.at(0), cache, settings, sized(200, 100), pixels);
        EXPECT_TRUE(cancel->load()) << c.name;
        const auto pixel = [&](std::size_t x, std::size_t y) {
            return std::array<std::uint8_t, 4>{pixels[(y * 200 + x) * 4], pixels[(y * 200 + x) * 4 + 1], pixels[(y * 200 + x) * 4 + 2], pixels[(y * 200 + x) * 4 + 3]};
        };
        EXPECT_EQ(pixel(10, 90), c.at_10_90) << c.name;
        EXPECT_EQ(pixel(150, 20), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << c.name;  // nothing after the stop
    }
}

}  // namespace
