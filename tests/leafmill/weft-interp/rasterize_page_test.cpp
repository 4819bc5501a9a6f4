// The page raster function on its own: the memory it draws in, the background, and a run through the
// page's content and annotations that honours the cancel flag and reports warnings, also when the
// flag stops a run inside a transparency group, a soft mask or a pattern cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "interp_test_support.hpp"
#include "raster/rasterize_page.hpp"
#include "raster/rasterize_page_on.hpp"
#include "paint/spare_words.hpp"

namespace {

using weft::RenderSettings;

struct Drawn {
    weft::Words pixels;
    std::vector<std::uint8_t> warnings;
    std::vector<std::string> details;

    std::vector<std::uint8_t> bytes() const {
        const auto* at = reinterpret_cast<const std::uint8_t*>(pixels.data());
        return {at, at + pixels.size() * 4};
    }
};

weft::ParsedDocument document_of(const weft::test::MemorySource& source) {
    weft::ParsedDocument document;
    document.objects = std::make_shared<weft::test::MemorySource>(source);
    document.catalog = document.objects->load({1, 0});
    document.pages = weft::collect_pages(*document.objects, document.catalog);
    return document;
}

Drawn draw_on(weft::SurfaceMaker make_surface, const weft::ParsedDocument& document, RenderSettings render, weft::InterpreterSettings settings = {}) {
    Drawn drawn;
    settings.warning_sink = std::make_shared<weft::WarningSink>([&drawn](std::uint8_t kind, std::string_view details) {
        drawn.warnings.push_back(kind);
        drawn.details.emplace_back(details);
    });
    weft::InterpreterCache cache;
    drawn.pixels = make_surface ? weft::rasterize_page_on(make_surface, document, document.pages.at(0), cache, settings, render)
                                : weft::rasterize_page(document, document.pages.at(0), cache, settings, render);
    return drawn;
}

Drawn draw(const weft::ParsedDocument& document, RenderSettings render, weft::InterpreterSettings settings = {}) {
    return draw_on(nullptr, document, render, std::move(settings));
}

RenderSettings sized(std::uint32_t width, std::uint32_t height, std::array<float, 4> background = {1, 1, 1, 1}) {
    RenderSettings render;
    render.width = width;
    render.height = height;
    render.background = background;
    return render;
}

// Hands `memory` back to the spare buffers with other bytes in every word it has room for.
void keep_soiled(weft::Words memory) {
    memory.resize(memory.capacity());
    std::fill(memory.begin(), memory.end(), 0xA5A5A5A5u);
    weft::keep_spare_words(std::move(memory));
}

TEST(RasterizePage, Background) {
    const auto document = document_of(weft::test::one_page("0 0 1 rg 0 0 10 10 re f"));
    EXPECT_EQ(draw(document, sized(3, 2)).bytes(), std::vector<std::uint8_t>(24, 255));

    RenderSettings coloured = sized(2, 1, {1, 0, 0.2f, 1});
    coloured.page_color = weft::PageColor{{1, 2, 3, 4, 5, 6}};  // only the background floats paint
    EXPECT_EQ(draw(document, coloured).bytes(), (std::vector<std::uint8_t>{255, 0, 51, 255, 255, 0, 51, 255}));

    EXPECT_EQ(draw(document, sized(2, 2, {0, 0, 0, 0})).bytes(), std::vector<std::uint8_t>(16, 0));  // transparent: untouched
}

// A page's memory is drawn into again by later pages: whatever it held, every byte of the next
// page is written.
TEST(RasterizePage, DrawsOverWhatItsMemoryHeld) {
    const auto document = document_of(weft::test::one_page("0 0 1 rg 2 2 4 4 re f 1 0 0 RG 0.3 w 0 0 m 10 7 l S"));
    struct Case {
        std::uint32_t width, height;
        std::array<float, 4> background;
        std::vector<std::uint8_t> first_pixels;  // the first two, where the page is known
    };
    // 40000 pixels wide is beyond what Cairo draws: the page gets its background only.
    const Case cases[] = {{9, 7, {1, 1, 1, 1}, {}},
                          {9, 7, {0, 0, 0, 0}, {}},
                          {9, 7, {0.2f, 0.4f, 0.6f, 0.5f}, {}},
                          {40000, 1, {1, 0, 0.2f, 1}, {255, 0, 51, 255, 255, 0, 51, 255}},
                          {40000, 1, {1, 1, 1, 0}, std::vector<std::uint8_t>(8, 0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.background[3]);
        auto first = draw(document, sized(c.width, c.height, c.background));
        ASSERT_EQ(first.pixels.size(), std::size_t{c.width} * c.height);
        const auto bytes = first.bytes();
        if (!c.first_pixels.empty()) {
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8), c.first_pixels);
        }
        const auto* memory = first.pixels.data();
        keep_soiled(std::move(first.pixels));
        const auto again = draw(document, sized(c.width, c.height, c.background));
        EXPECT_EQ(again.pixels.data(), memory);  // the same memory, not new
        EXPECT_EQ(again.bytes(), bytes);
    }
}

// The rasteriser's surface has this margin on every side of the page's pixels.
constexpr int kMargin = 16;

// A clear surface of the page and its margins over `memory`, as the rasteriser makes it.
cairo_surface_t* clear_surface(const RenderSettings& render, weft::Words& memory) {
    const int width = static_cast<int>(render.width) + 2 * kMargin, height = static_cast<int>(render.height) + 2 * kMargin;
    memory = weft::Words(static_cast<std::size_t>(width) * height);
    std::fill(memory.begin(), memory.end(), 0u);
    return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
}

// The same drawn through a surface over the whole of it, which the device cannot write to itself:
// every painting goes through Cairo.
cairo_surface_t* surface_through_cairo(const RenderSettings& render, weft::Words& memory) {
    cairo_surface_t* whole = clear_surface(render, memory);
    cairo_surface_t* over = cairo_surface_create_for_rectangle(whole, 0, 0, cairo_image_surface_get_width(whole), cairo_image_surface_get_height(whole));
    cairo_surface_destroy(whole);  // the surface over it holds it
    return over;
}

// Glyphs the device lays onto the page itself come out byte for byte as Cairo paints them: across
// the page's fractional edges, within and across clips of fractional and whole-pixel edges and
// after them, under a clip of another shape, translucent, in several colours and over other marks.
TEST(RasterizePage, GlyphsLaidOnThePageComeOutAsCairoPaintsThem) {
    const char* contents[] = {
        "BT /H 14 Tf 3.3 80 Td (Wagon glyphs) Tj ET BT /H 30 Tf -7.5 -9 Td (Wg) Tj ET BT /H 30 Tf 180.2 88 Td (Wg) Tj ET",
        "q 20.3 30.6 80.2 25.1 re W n BT /H 20 Tf 10 40 Td (Wagon Wagon) Tj ET Q BT /H 20 Tf 10 10 Td (after) Tj ET",
        "q 20 30 80 25 re W n 1 0 0 1 0.4 0 cm 10 36 100 10 re W n BT /H 20 Tf 10 40 Td (Wagon Wagon) Tj ET Q",
        "q 0 0 m 200 0 l 0 100 l h W n BT /H 24 Tf 5 40 Td (Diagonal) Tj ET Q BT /H 24 Tf 5 70 Td (Diagonal) Tj ET",
        "/A gs 1 0 0 rg BT /H 18 Tf 5 60 Td (red) Tj 0 0 1 rg (blue) Tj 0.2 0.9 0.4 rg (green) Tj ET",
        "0.2 0.7 0.3 rg 10 10 100 50 re f 0 g BT /H 22 Tf 12 30 Td (Over) Tj 1 1 0.5 rg (Over) Tj ET",
    };
    weft::test::MemorySource source = weft::test::one_page("", "/Resources << /Font << /H 5 0 R >> /ExtGState << /A 6 0 R >> >>");
    source.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    source.add(6, "<< /ca 0.45 >>");
    // At 2 pixels a point the clips' edges fall on whole pixels.
    for (const float scale : {1.37f, 2.0f}) {
        RenderSettings render = sized(static_cast<std::uint32_t>(200 * scale), static_cast<std::uint32_t>(100 * scale));
        render.scale_x = render.scale_y = scale;
        const auto blank = draw(document_of(weft::test::one_page("")), render).bytes();
        for (const char* content : contents) {
            SCOPED_TRACE(testing::Message() << scale << ": " << content);
            source.add_stream(4, "<< >>", content);
            const auto document = document_of(source);
            const auto straight = draw_on(clear_surface, document, render), through = draw_on(surface_through_cairo, document, render);
            ASSERT_TRUE(straight.warnings.empty() && through.warnings.empty());
            const auto bytes = straight.bytes(), expected = through.bytes();
            EXPECT_NE(bytes, blank);
            ASSERT_EQ(bytes.size(), expected.size());
            const auto differs = std::mismatch(bytes.begin(), bytes.end(), expected.begin()).first - bytes.begin();
            EXPECT_EQ(differs, std::ssize(bytes)) << "first difference at pixel " << differs / 4;
        }
    }
}

// Over an opaque background every pixel comes out as the drawn pixel plus the background times
// what the pixel leaves uncovered, rounded to the nearest level: drawn pixels of every alpha, in
// blocks all clear, all opaque and mixed, on the rasteriser's surface with its 16-pixel margin.
TEST(RasterizePage, PixelsOverAnOpaqueBackground) {
    static std::vector<std::uint32_t> drawn_words;
    const auto random_maker = [](const RenderSettings& render, weft::Words& memory) {
        const int width = static_cast<int>(render.width) + 2 * kMargin, height = static_cast<int>(render.height) + 2 * kMargin;
        memory = weft::Words(static_cast<std::size_t>(width) * height);
        std::uint32_t seed = 73;
        for (std::size_t i = 0; i < memory.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t kind = (i / 8) % 3, a = kind == 0 ? 0 : kind == 1 ? 255 : seed >> 24;
            const auto channel = [&](int shift) { return ((seed >> shift & 0xFF) * a / 255) << shift; };
            memory[i] = a == 0 ? 0 : a << 24 | channel(16) | channel(8) | channel(0);
        }
        drawn_words.assign(memory.begin(), memory.end());
        return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    };
    const auto document = document_of(weft::test::one_page(""));
    const RenderSettings render = sized(37, 5, {0.2f, 0.6f, 1, 1});
    const auto drawn = draw_on(random_maker, document, render);
    const std::uint32_t background[3] = {51, 153, 255};  // red, green, blue
    const auto bytes = drawn.bytes();
    ASSERT_EQ(bytes.size(), std::size_t{render.width} * render.height * 4);
    for (std::uint32_t y = 0; y < render.height; ++y)
        for (std::uint32_t x = 0; x < render.width; ++x) {
            const std::uint32_t pixel = drawn_words[(y + kMargin) * (render.width + 2 * kMargin) + x + kMargin], clear = 255 - (pixel >> 24);
            const std::uint32_t want[4] = {(pixel >> 16 & 0xFF) + (background[0] * clear + 127) / 255, (pixel >> 8 & 0xFF) + (background[1] * clear + 127) / 255,
                                           (pixel & 0xFF) + (background[2] * clear + 127) / 255, 255};
            for (int c = 0; c < 4; ++c) ASSERT_EQ(bytes[(y * render.width + x) * 4 + c], want[c]) << x << "," << y << " channel " << c;
        }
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
        keep_soiled(weft::Words(2));  // the page's memory, taken when there is no surface's
        const auto drawn = draw_on(c.make_surface, document, sized(2, 1, {1, 0, 0.2f, 1}));
        EXPECT_EQ(drawn.bytes(), (std::vector<std::uint8_t>{255, 0, 51, 255, 255, 0, 51, 255})) << c.name;
        ASSERT_EQ(drawn.warnings, std::vector<std::uint8_t>{2}) << c.name;  // content incomplete
        EXPECT_NE(drawn.details[0].find(c.status), std::string::npos) << c.name << ": " << drawn.details[0];
    }
    // Wider than Cairo draws: the same report from the rasteriser's own surface.
    EXPECT_EQ(draw(document, sized(40000, 1)).warnings, std::vector<std::uint8_t>{2});
    EXPECT_TRUE(draw(document, sized(2, 1)).warnings.empty());
}

TEST(RasterizePage, RunsContentAndAnnotationsUnlessCancelled) {
    const auto document = document_of(weft::test::one_page("/Missing Do 0 0 10 10 re f"));
    EXPECT_EQ(draw(document, sized(1, 1)).warnings, std::vector<std::uint8_t>{4});  // the content ran
    weft::InterpreterSettings cancelled;
    cancelled.cancel_flag = std::make_shared<const std::atomic<bool>>(true);
    const auto stopped = draw(document, sized(1, 1), cancelled);
    EXPECT_TRUE(stopped.warnings.empty());
    EXPECT_EQ(stopped.bytes(), std::vector<std::uint8_t>(4, 255));  // the background is still there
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
        weft::InterpreterCache cache;
        const weft::Words words = weft::rasterize_page(document, document.pages.at(0), cache, settings, sized(200, 100));
        const auto* pixels = reinterpret_cast<const std::uint8_t*>(words.data());
        EXPECT_TRUE(cancel->load()) << c.name;
        const auto pixel = [&](std::size_t x, std::size_t y) {
            return std::array<std::uint8_t, 4>{pixels[(y * 200 + x) * 4], pixels[(y * 200 + x) * 4 + 1], pixels[(y * 200 + x) * 4 + 2], pixels[(y * 200 + x) * 4 + 3]};
        };
        EXPECT_EQ(pixel(10, 90), c.at_10_90) << c.name;
        EXPECT_EQ(pixel(150, 20), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << c.name;  // nothing after the stop
    }
}

}  // namespace
