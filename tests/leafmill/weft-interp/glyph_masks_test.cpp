// The rasteriser keeps the coverage of filled glyphs and paints it again where the same glyph
// lands at the same size and nearly the same place, on every page a worker draws. Whatever it
// keeps, every glyph must come out as it does on a page of its own: another face's glyph of the
// same index, the same glyph at another size or turn, glyphs off the page's top-left corner,
// glyphs drawn after the kept coverage ran past its budget and was made anew, and pages drawn
// after other pages, smoothed or not, by the same worker.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forged_programs.hpp"
#include "raster/glyph_coverage_store.hpp"
#include "raster_test_support.hpp"
#include "script_fixtures.hpp"

namespace {

using namespace weft::test;

const std::string kFonts = "/Resources << /Font << /H 5 0 R /C 6 0 R >> >>";
const std::vector<std::string> kFontObjects = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                               "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"};

std::uint32_t word_at(const leafmill::PageResult& page, std::uint32_t x, std::uint32_t y) {
    std::uint32_t word = 0;
    std::memcpy(&word, &page.pixels.at(std::size_t{y} * page.width + x), 4);
    return word;
}

// A page of `content` with the fonts of `resources`, objects numbered from 5.
struct PageFonts {
    std::string resources = kFonts;
    std::vector<std::string> objects = kFontObjects;
};

leafmill::PageResult render(const std::string& content, const std::string& media_box, float scale, const PageFonts& fonts = {}) {
    const auto document = parse_bytes(one_page_file(content, fonts.resources, fonts.objects, media_box));
    EXPECT_TRUE(document);
    if (!document) return {};
    auto page = render_job(*document, scale);
    EXPECT_FALSE(page.message);
    return page;
}

// Each piece of text is drawn apart from the others: wherever it paints on a page of its own, the
// page with all of them has the same pixel, and the page with all of them paints nothing else.
void expect_each_as_alone(const std::vector<std::string>& pieces, const std::string& media_box, float scale, const PageFonts& fonts = {}) {
    std::string all;
    for (const auto& piece : pieces) all += "q " + piece + " Q\n";  // each with its own text state
    const auto together = render(all, media_box, scale, fonts);
    ASSERT_GT(together.width, 0u);
    const std::uint32_t background = word_at(together, 0, together.height - 1);
    std::vector<bool> explained(together.pixels.size(), false);
    for (const auto& piece : pieces) {
        const auto alone = render(piece, media_box, scale, fonts);
        ASSERT_EQ(alone.width, together.width);
        std::size_t painted = 0;
        for (std::uint32_t y = 0; y < alone.height; ++y)
            for (std::uint32_t x = 0; x < alone.width; ++x) {
                const std::uint32_t word = word_at(alone, x, y);
                if (word == background) continue;
                ++painted;
                explained[std::size_t{y} * alone.width + x] = true;
                ASSERT_EQ(word_at(together, x, y), word) << piece << " at " << x << "," << y;
            }
        EXPECT_GT(painted, 0u) << piece;
    }
    for (std::uint32_t y = 0; y < together.height; ++y)
        for (std::uint32_t x = 0; x < together.width; ++x)
            if (!explained[std::size_t{y} * together.width + x]) {
                ASSERT_EQ(word_at(together, x, y), background) << x << "," << y;
            }
}

TEST(GlyphMasks, EveryGlyphComesOutAsOnAPageOfItsOwn) {
    expect_each_as_alone(
        {
            "BT /H 30 Tf 20.3 150 Td (AgWgA) Tj ET",
            "BT /C 30 Tf 20.3 110 Td (AgWgA) Tj ET",  // another face, the same codes
            "BT /H 12 Tf 20.3 80 Td (AgWgA) Tj ET",   // another size
            "BT /H 30 Tf 0.8 0.6 -0.6 0.8 150 40 Tm (Ag) Tj ET",
            "BT /H 30 Tf -9.6 176 Td (W) Tj ET",  // across the page's left and top edges
            "BT /H 30 Tf 2 Tr 0 0 1 RG 1 0 0 rg 20.7 40 Td (gW) Tj ET",  // filled and stroked
            "BT /H 30 Tf 3 Tz 175 150 Td (W) Tj ET",  // squeezed
        },
        "[0 0 200 200]", 1.37f);
}

// Two embedded programs made to meet in a hash of two invertible lanes, each glyph 1 of its own
// shape: a triangle in the CID-keyed program, a square in the TrueType one, both drawn as CID 1.
TEST(GlyphMasks, FacesMadeToMeetInAWeakHashComeOutAsAlone) {
    static const auto fixtures = script_fixtures("make_font_fixtures.py");
    if (!fixtures) GTEST_SKIP() << "no python3 with fontTools";
    const auto [triangles, squares] =
        forged_programs(read_file(*fixtures / "cid-shapes.cff"), read_file(*fixtures / "unicode-platform-cmap.ttf"), 0);
    const auto composite = [](const std::string& name, int first_object, const std::string& subtype, const std::string& file_key) {
        const auto ref = [first_object](int step) { return std::to_string(first_object + step) + " 0 R"; };
        return std::vector<std::string>{
            "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts [" + ref(1) + "] >>",
            "<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + name +
                " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " + ref(2) + " /DW 1000 >>",
            "<< /Type /FontDescriptor /FontName /" + name + " /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 1000 /Descent 0 "
                "/CapHeight 1000 /StemV 80 /" + file_key + " " + ref(3) + " >>"};
    };
    PageFonts fonts{"/Resources << /Font << /T 5 0 R /S 9 0 R >> >>", composite("Triangles", 5, "CIDFontType0", "FontFile3")};
    fonts.objects.push_back(stream_object(triangles, "/Subtype /CIDFontType0C"));
    for (auto& object : composite("Squares", 9, "CIDFontType2", "FontFile2")) fonts.objects.push_back(std::move(object));
    fonts.objects.push_back(stream_object(squares, "/Length1 " + std::to_string(squares.size())));
    expect_each_as_alone({"BT /T 50 Tf 20 120 Td <0001> Tj ET", "BT /S 50 Tf 20 40 Td <0001> Tj ET"}, "[0 0 200 200]", 1.0f, fonts);
}

// Glyphs large enough that a few hundred fill the kept coverage's budget twice over, piled up in
// sixteen places within their pixels each, between a glyph and the same glyph again.
TEST(GlyphMasks, GlyphsAfterTheBudgetRanOutComeOutAsAlone) {
    const std::string first = "BT /H 250 Tf 10 400 Td (A) Tj ET", again = "BT /H 250 Tf 10 10 Td (A) Tj ET";
    const std::string letters = "ABCDEFGHKMNOPQRSUVWXYZabdeghkmnopqsuw";
    std::string all = first + "\n";
    for (int step = 0; step < 16; ++step)
        for (const char letter : letters)
            all += "BT /H 250 Tf " + std::to_string(320 + (step % 4) * 0.25) + " " + std::to_string(200 + (step / 4) * 0.25) + " Td (" + letter + ") Tj ET\n";
    all += again;
    const auto together = render(all, "[0 0 600 600]", 1.0f);
    // Drawing every glyph alone would take long: the first and the last are enough.
    for (const auto& piece : {first, again}) {
        const auto alone = render(piece, "[0 0 600 600]", 1.0f);
        ASSERT_EQ(alone.width, together.width);
        const std::uint32_t background = word_at(alone, 0, alone.height / 2);
        std::size_t painted = 0;
        for (std::uint32_t y = 0; y < alone.height; ++y)
            for (std::uint32_t x = 0; x < alone.width; ++x)
                if (const std::uint32_t word = word_at(alone, x, y); word != background) {
                    ++painted;
                    ASSERT_EQ(word_at(together, x, y), word) << piece << " at " << x << "," << y;
                }
        EXPECT_GT(painted, 5000u) << piece;
    }
}

// Two pages of text in two faces, drawn by one cache or another, each page checked against the same
// page drawn by a fresh cache.
class TwoTextPages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(document); }

    leafmill::PageResult draw(weft::InterpreterCache& cache, std::uint64_t page, bool quick = false) {
        leafmill::PageJob job;
        job.page = page;
        job.scale = 1.37f;
        job.tag = 1;
        job.quick = quick;
        auto result = leafmill::run_page_job(*document, cache, settings, options, job);
        EXPECT_FALSE(result.message);
        return result;
    }
    // Draws the page with `cache` and expects the pixels a fresh cache draws.
    void expect_as_alone(weft::InterpreterCache& cache, std::uint64_t page) {
        const auto drawn = draw(cache, page);
        weft::InterpreterCache fresh;
        const auto alone = draw(fresh, page);
        ASSERT_EQ(drawn.width, alone.width);
        EXPECT_TRUE(std::equal(drawn.pixels.begin(), drawn.pixels.end(), alone.pixels.begin(), alone.pixels.end())) << "page " << page + 1;
    }
    static weft::InterpreterCache sharing(const std::shared_ptr<weft::GlyphCoverageStore>& store) {
        weft::InterpreterCache cache;
        cache.glyph_store = store;
        return cache;
    }

    const weft::SharedParser document = parse_bytes(leafmill_test::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 7 0 R " + kFonts + " >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 8 0 R " + kFonts + " >>", kFontObjects[0], kFontObjects[1],
         stream_object("BT /H 20 Tf 10.2 40 Td (AgWgA) Tj ET"), stream_object("BT /H 20 Tf 30.2 40 Td (gAWAg) Tj /C 20 Tf (AgW) Tj ET")}));
    const leafmill::RenderOptions options;
    const weft::InterpreterSettings settings = leafmill::make_interpreter_settings(options);
};

// One worker's cache draws page 1 quick, then page 1 and page 2 smoothed.
TEST_F(TwoTextPages, PagesAfterOtherPagesOfTheSameWorkerComeOutAsAlone) {
    weft::InterpreterCache worker;
    draw(worker, 0, true);
    for (const std::uint64_t page : {0u, 1u}) expect_as_alone(worker, page);
}

// Workers sharing a store fill each glyph once: the second to draw a page fills none, each with
// faces of its own.
TEST_F(TwoTextPages, WorkersSharingAStoreFillEachGlyphOnce) {
    const auto store = std::make_shared<weft::GlyphCoverageStore>(weft::kMaxGlyphCoverageBytes);
    auto first = sharing(store), second = sharing(store);
    expect_as_alone(first, 0);
    const std::size_t filled = store->filled();
    EXPECT_GT(filled, 0u);
    expect_as_alone(second, 0);
    EXPECT_EQ(store->filled(), filled);
    expect_as_alone(second, 1);
    const std::size_t both_pages = store->filled();
    EXPECT_GT(both_pages, filled);
    expect_as_alone(first, 1);
    EXPECT_EQ(store->filled(), both_pages);
}

// A store past its budget starts afresh; a worker that still points into the dropped coverage lets
// it go when it begins its next page, even one whose glyphs it has all.
TEST_F(TwoTextPages, CoverageAStoreDroppedGoesWithTheWorkersNextPage) {
    std::size_t first_page_bytes = 0;
    {
        const auto measure = std::make_shared<weft::GlyphCoverageStore>(weft::kMaxGlyphCoverageBytes);
        auto cache = sharing(measure);
        draw(cache, 0);
        first_page_bytes = measure->current()->bytes();
    }
    // Room for the first page's glyphs, not for the second's as well.
    const auto store = std::make_shared<weft::GlyphCoverageStore>(first_page_bytes);
    auto first = sharing(store), second = sharing(store);
    expect_as_alone(first, 0);
    const std::weak_ptr<const weft::GlyphCoverage> dropped = store->current();
    expect_as_alone(second, 1);
    ASSERT_NE(store->current(), dropped.lock());
    expect_as_alone(first, 0);
    EXPECT_TRUE(dropped.expired());
    expect_as_alone(second, 0);
    expect_as_alone(first, 1);
}

}  // namespace
