// The page raster function on its own: buffer checks, the background, and a run through the
// page's content and annotations that honours the cancel flag and reports warnings.
#include <gtest/gtest.h>

#include <atomic>

#include "interp_test_support.hpp"
#include "raster/rasterize_page.hpp"

namespace {

using weft::RenderSettings;

struct Drawn {
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> warnings;
};

weft::ParsedDocument document_of(const weft::test::MemorySource& source) {
    weft::ParsedDocument document;
    document.objects = std::make_shared<weft::test::MemorySource>(source);
    document.catalog = document.objects->load({1, 0});
    document.pages = weft::collect_pages(*document.objects, document.catalog);
    return document;
}

Drawn draw(const weft::ParsedDocument& document, RenderSettings render, std::size_t buffer_bytes, weft::InterpreterSettings settings = {}) {
    Drawn drawn;
    drawn.pixels.assign(buffer_bytes, 0);
    settings.warning_sink = std::make_shared<weft::WarningSink>([&drawn](std::uint8_t kind, std::string_view) { drawn.warnings.push_back(kind); });
    weft::InterpreterCache cache;
    weft::rasterize_page(document, document.pages.at(0), cache, settings, render, drawn.pixels);
    return drawn;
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

TEST(RasterizePage, RunsContentAndAnnotationsUnlessCancelled) {
    const auto document = document_of(weft::test::one_page("/Missing Do 0 0 10 10 re f"));
    EXPECT_EQ(draw(document, sized(1, 1), 4).warnings, std::vector<std::uint8_t>{4});  // the content ran
    weft::InterpreterSettings cancelled;
    cancelled.cancel_flag = std::make_shared<const std::atomic<bool>>(true);
    const auto stopped = draw(document, sized(1, 1), 4, cancelled);
    EXPECT_TRUE(stopped.warnings.empty());
    EXPECT_EQ(stopped.pixels, std::vector<std::uint8_t>(4, 255));  // the background is still there
}

}  // namespace
