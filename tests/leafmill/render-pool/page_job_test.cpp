// Sizes, scales, messages and settings of single page jobs, with a raster function that records
// what it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "leafmill/raster/interpreter_settings.hpp"
#include "pool_test_support.hpp"

namespace {

using leafmill::PageJob;
using leafmill::PageResult;
using leafmill::RenderOptions;
using pool_test::raster_job;

// Filled in by the raster function, so it shows what run_page_job passed on after its own checks
// and limits. A count of 0 calls means that the job was refused before drawing.
struct Seen {
    int calls = 0;
    weft::RenderSettings render;
    // Receives the whole of context_flags, so it must have at least as many elements as that
    // array.
    bool flags[4] = {};
    // For comparing addresses only: when run() is given no cache, this points to a local of run()
    // that is gone once it returns.
    const weft::InterpreterCache* cache = nullptr;
};

// `rotate` counts quarter turns, not degrees: 1 turns a 612 by 792 page into 792 by 612. The unit
// multiplies both sides.
weft::PageInfo page_of(weft::Rect media, weft::Rect crop, float unit = 1, int rotate = 0) {
    weft::PageInfo page;
    page.media_box = media;
    page.crop_box = crop;
    page.user_unit = unit;
    page.rotate = rotate;
    return page;
}

weft::ParsedDocument document_of(std::vector<weft::PageInfo> pages) {
    weft::ParsedDocument document;
    document.pages = std::move(pages);
    return document;
}

struct Run {
    PageResult result;
    Seen seen;
};

// Runs one job against a document of a single page, so page 0 is the only one that exists. Without
// a cache from the caller it uses a fresh one, which keeps the cases independent of each other.
Run run(const weft::PageInfo& page, const PageJob& job, const RenderOptions& options = {}, weft::InterpreterCache* cache = nullptr) {
    Run out;
    const auto document = document_of({page});
    weft::InterpreterCache own;
    const auto settings = leafmill::make_interpreter_settings(options);
    // Both arms of the conditional are lvalues of the same type, so the caller's cache is passed
    // by reference and not copied. The address checks in the settings test depend on that.
    out.result = leafmill::run_page_job(document, cache ? *cache : own, settings, options, job,
                                        pool_test::blank_pages([&out](const weft::ParsedDocument&, const weft::PageInfo&, weft::InterpreterCache& used,
                                                                      const weft::InterpreterSettings& s, const weft::RenderSettings& render) {
                                            ++out.seen.calls;
                                            out.seen.render = render;
                                            std::copy(std::begin(s.context_flags), std::end(s.context_flags), out.seen.flags);
                                            out.seen.cache = &used;
                                        }));
    return out;
}

const weft::Rect kLetter{0, 0, 612, 792};

// For whole pages the size follows from box, unit, rotation and scale, and a scale that is too
// large is lowered. Tiles bring their own size in pixels, and their scale is limited separately.
TEST(PageJobSize, WholePagesAndTiles) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PageJob tile = raster_job(0, 2);
    struct Case {
        const char* name;
        weft::PageInfo page;
        PageJob job;
        std::uint32_t width, height;
        // The scale the raster function should receive, which differs from the job's scale
        // wherever a limit applies.
        float scale;
    };
    // Takes the job by value, so the shared `tile` job is left unchanged for the next case.
    const auto with_tile = [](PageJob job, leafmill::TileRect rect) {
        job.tile = rect;
        return job;
    };
    // Side limit: 792 points may reach 8192 pixels, so scale 100 drops to about 10.343, and 612
    // times that is 6330.2, rounded up to 6331. Area limit: a 1000 point square could reach 8192
    // by side alone, but stops at 8000 by 8000, 64 million pixels. Tile sides are held to 1 to
    // 4096 and tile scales to 0.01 to 400, with NaN taken as 0.01. A crop box wholly outside the
    // media box is ignored.
    const std::vector<Case> cases = {
        {"letter at 1", page_of(kLetter, kLetter), raster_job(0, 1), 612, 792, 1},
        {"crop outside media", page_of(kLetter, {700, 800, 900, 900}, 2), raster_job(0, 1), 1224, 1584, 1},
        {"thin side raised to a point", page_of({0, 0, 0.3, 500}, {0, 0, 0.3, 500}), raster_job(0, 1), 1, 500, 1},
        {"rotated a quarter", page_of(kLetter, kLetter, 1, 1), raster_job(0, 1), 792, 612, 1},
        {"side limit", page_of(kLetter, kLetter), raster_job(0, 100), 6331, 8192, 8192.0f / 792},
        {"area limit", page_of({0, 0, 1000, 1000}, {0, 0, 1000, 1000}), raster_job(0, 10), 8000, 8000, 8},
        {"tile", page_of(kLetter, kLetter), with_tile(tile, {100, 200, 256, 128}), 256, 128, 2},
        {"tile width 0", page_of(kLetter, kLetter), with_tile(tile, {0, 0, 0, 10}), 1, 10, 2},
        {"tile width 10000", page_of(kLetter, kLetter), with_tile(tile, {0, 0, 10000, 10}), 4096, 10, 2},
        {"tile scale 0", page_of(kLetter, kLetter), with_tile(raster_job(0, 0), {0, 0, 8, 8}), 8, 8, 0.01f},
        {"tile scale -3", page_of(kLetter, kLetter), with_tile(raster_job(0, -3), {0, 0, 8, 8}), 8, 8, 0.01f},
        {"tile scale NaN", page_of(kLetter, kLetter), with_tile(raster_job(0, nan), {0, 0, 8, 8}), 8, 8, 0.01f},
        {"tile scale 1000", page_of(kLetter, kLetter), with_tile(raster_job(0, 1000), {0, 0, 8, 8}), 8, 8, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = run(c.page, c.job);
        // The message is dereferenced only when the assertion fails, which is when there is one. A
        // failure ends the whole test, so later cases do not run.
        ASSERT_FALSE(out.result.message) << *out.result.message;
        EXPECT_EQ(out.result.width, c.width);
        EXPECT_EQ(out.result.height, c.height);
        EXPECT_EQ(out.result.pixels.size(), std::size_t{c.width} * c.height);
        EXPECT_EQ(out.seen.render.width, c.width);
        EXPECT_EQ(out.seen.render.height, c.height);
        EXPECT_FLOAT_EQ(out.seen.render.scale_x, c.scale);
        EXPECT_FLOAT_EQ(out.seen.render.scale_y, c.scale);
    }
    // The tile's corner is passed on as it stands, in pixels: at scale 2 the offset is still 100,
    // 200.
    const auto placed = run(page_of(kLetter, kLetter), with_tile(tile, {100, 200, 256, 128}));
    EXPECT_EQ(placed.seen.render.offset_x, 100);
    EXPECT_EQ(placed.seen.render.offset_y, 200);
}

// Each refusal comes back as a message before anything is drawn. With strict_scale, a scale that
// would otherwise be lowered to the limit is refused.
TEST(PageJobSize, Refusals) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Must stay float arithmetic: fmt prints the shortest digits that identify the value, so a
    // double would give a different text in the expected messages.
    const float letter_limit = 8192.0f / 792;
    RenderOptions strict;
    strict.strict_scale = true;
    PageJob text_job = raster_job(7);
    text_job.kind = leafmill::kTextJob;
    struct Case {
        const char* name;
        weft::PageInfo page;
        PageJob job;
        RenderOptions options;
        std::string message;
    };
    // The strict cases show that zero, negative and NaN scales are refused with the same message
    // as a scale above the limit of about 10.34. The missing pages show the step from pages
    // counted from 0 to page numbers counted from 1.
    const std::vector<Case> cases = {
        {"no such page", page_of(kLetter, kLetter), raster_job(3), {}, "page 4 does not exist"},
        {"no such page for text", page_of(kLetter, kLetter), text_job, {}, "page 8 does not exist"},
        {"user unit 0", page_of(kLetter, kLetter, 0), raster_job(0), {}, "page 1 has an empty or invalid page box (NaN\u00d7NaN pt)"},
        {"negative user unit", page_of(kLetter, kLetter, -1), raster_job(0), {}, "page 1 has an empty or invalid page box (-612\u00d7-792 pt)"},
        {"strict above the limit", page_of(kLetter, kLetter), raster_job(0, 100), strict,
         fmt::format("requested page 1 raster scale 100 exceeds renderer limits (maximum scale {})", letter_limit)},
        {"strict scale 0", page_of(kLetter, kLetter), raster_job(0, 0), strict,
         fmt::format("requested page 1 raster scale 0 exceeds renderer limits (maximum scale {})", letter_limit)},
        {"strict negative scale", page_of(kLetter, kLetter), raster_job(0, -2), strict,
         fmt::format("requested page 1 raster scale -2 exceeds renderer limits (maximum scale {})", letter_limit)},
        {"strict NaN scale", page_of(kLetter, kLetter), raster_job(0, nan), strict,
         fmt::format("requested page 1 raster scale NaN exceeds renderer limits (maximum scale {})", letter_limit)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = run(c.page, c.job, c.options);
        ASSERT_TRUE(out.result.message);
        EXPECT_EQ(*out.result.message, c.message);
        // `crashed` is kept for failures while drawing; a refused job is an ordinary answer.
        EXPECT_FALSE(out.result.crashed);
        EXPECT_EQ(out.seen.calls, 0);
    }
    // Scale 2 is below the limit, so strict mode lets it through.
    const auto within = run(page_of(kLetter, kLetter), raster_job(0, 2), strict);
    EXPECT_FALSE(within.result.message);
}

TEST(PageJobSettings, BackgroundFlagsAndIsolation) {
    RenderOptions coloured;
    coloured.page_color = weft::PageColor{{255, 0, 51, 9, 9, 9}};
    // Keeps the page colour, so the check below shows that transparency wins over a colour that is
    // also set.
    RenderOptions transparent = coloured;
    transparent.transparent_background = true;
    PageJob quick = raster_job(0);
    quick.quick = true;
    PageJob isolated = raster_job(0, 1, 65536 | leafmill::kIsolatedRenderBit);

    const auto plain = run(page_of(kLetter, kLetter), raster_job(0));
    // Opaque white is the background when no colour is chosen.
    EXPECT_EQ(plain.seen.render.background, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_FALSE(plain.seen.render.page_color);
    EXPECT_TRUE(plain.seen.flags[0]);
    EXPECT_TRUE(plain.seen.flags[2]);
    EXPECT_FALSE(plain.seen.flags[3]);

    const auto with_colour = run(page_of(kLetter, kLetter), raster_job(0), coloured);
    // The first three of the six bytes become the background, each times about 1/255, so 51 gives
    // about 0.2. The arrays are compared exactly, so the expected value has to be computed with
    // this same float factor.
    EXPECT_EQ(with_colour.seen.render.background, (std::array<float, 4>{1, 0, 51 * 0.003921568859368563f, 1}));
    ASSERT_TRUE(with_colour.seen.render.page_color);
    // All six bytes still reach the raster function, not only the three used for the background.
    EXPECT_EQ(with_colour.seen.render.page_color->bytes, coloured.page_color->bytes);

    EXPECT_EQ(run(page_of(kLetter, kLetter), raster_job(0), transparent).seen.render.background, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(run(page_of(kLetter, kLetter), quick).seen.flags[3]);

    // An isolated render drops the page colour and the third flag, and, since the options use
    // system fonts, runs on settings and a cache of its own.
    weft::InterpreterCache caller_cache;
    const auto alone = run(page_of(kLetter, kLetter), isolated, coloured, &caller_cache);
    EXPECT_EQ(alone.seen.render.background, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_FALSE(alone.seen.render.page_color);
    EXPECT_FALSE(alone.seen.flags[2]);
    EXPECT_NE(alone.seen.cache, &caller_cache);
    RenderOptions plain_fonts;
    plain_fonts.use_system_fonts = false;
    // With system fonts off, an isolated job shares the caller's cache again. The next check is
    // the other half: system fonts alone do not cause a separate cache either, so it takes both.
    EXPECT_EQ(run(page_of(kLetter, kLetter), isolated, plain_fonts, &caller_cache).seen.cache, &caller_cache);
    EXPECT_EQ(run(page_of(kLetter, kLetter), raster_job(0), coloured, &caller_cache).seen.cache, &caller_cache);
}

// An exception from the raster function does not leave run_page_job; its text goes into the
// message behind the page number.
TEST(PageJobCrash, RasterFailureBecomesMessage) {
    // Three pages make index 2 valid, so the job gets as far as drawing and is not refused as a
    // missing page.
    const auto document = document_of({page_of(kLetter, kLetter), page_of(kLetter, kLetter), page_of(kLetter, kLetter)});
    weft::InterpreterCache cache;
    const RenderOptions options;
    const auto settings = leafmill::make_interpreter_settings(options);
    const auto result = leafmill::run_page_job(document, cache, settings, options, raster_job(2),
                                               pool_test::blank_pages([](auto&&...) { throw std::runtime_error("glyph table broken"); }));
    ASSERT_TRUE(result.message);
    EXPECT_EQ(*result.message, "renderer crashed on page 3: glyph table broken");
    // This flag is what separates a failed drawing from the refusals above, which carry a message
    // too.
    EXPECT_TRUE(result.crashed);
}

}  // namespace
