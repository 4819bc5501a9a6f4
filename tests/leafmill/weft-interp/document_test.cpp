// The page tree, page space, versions and the weft subcommands over a small file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "document/load.hpp"
#include "interp_commands.hpp"
#include "interp_test_support.hpp"

namespace weft::test {
namespace {

// Three behaviours are checked through one tree: attributes come from the nearest ancestor that
// has them, a node reached a second time adds nothing, and rotation is stored as quarter turns
// from 0 to 3.
TEST(PageTree, InheritsAttributesSkipsCyclesAndNormalisesRotation) {
    MemorySource source;
    source.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    source.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 2 0 R 5 0 R] /MediaBox [0 0 300 400] /Rotate -90 /Resources << /Font << >> >> >>");
    source.add(3, "<< /Type /Page /CropBox [10 20 310 380] /UserUnit 2 >>");
    source.add(4, "<< /Type /Pages /Kids [6 0 R 3 0 R] /Rotate 450 >>");  // page 3 again: met once only
    source.add(5, "<< /Type /Page /Rotate 45 /MediaBox [100 100 0 0] >>");
    source.add(6, "<< /Type /Page >>");
    const auto pages = collect_pages(source, source.load({1, 0}));
    // The pages come in tree order, objects 3, 6 and 5. Node 2 listing itself among its own kids
    // ends there instead of recursing without end.
    ASSERT_EQ(pages.size(), 3U);
    // The root's -90 wraps round to three quarter turns.
    EXPECT_EQ(pages[0].rotate, 3);
    EXPECT_EQ(pages[0].user_unit, 2.0F);
    EXPECT_DOUBLE_EQ(pages[0].crop_box.x0, 10);
    EXPECT_DOUBLE_EQ(visible_box(pages[0]).y1, 380);  // the crop box within the media box
    EXPECT_TRUE(pages[0].resources);
    // Object 6 has no /Rotate of its own and takes 450 from node 4, which is nearer than the
    // root's -90. 450 is five quarter turns, and a full turn drops out to leave one.
    EXPECT_EQ(pages[1].rotate, 1);
    // The page's own bad value gives 0 and does not fall back to the inherited -90, which would
    // give 3.
    EXPECT_EQ(pages[2].rotate, 0);  // not a multiple of 90
    EXPECT_DOUBLE_EQ(pages[2].media_box.x1, 100);  // normalised
}

// A box without width or height is passed over as if its key were missing. The search then goes on
// to the parent's box, and after that to 612 by 792 for the media box or to the media box itself
// for the crop box.
TEST(PageTree, BoxesThatEncloseNothingCountAsAbsent) {
    const struct {
        const char* name;
        std::string page_boxes, parent_boxes;
        Rect media, crop;
    } cases[] = {
        {"zero-area media box", "/MediaBox [0 0 0 0]", "", {0, 0, 612, 792}, {0, 0, 612, 792}},
        {"zero-width media box", "/MediaBox [10 0 10 200]", "", {0, 0, 612, 792}, {0, 0, 612, 792}},
        {"zero-area media box under a crop box", "/MediaBox [5 5 5 5] /CropBox [0 0 100 150]", "", {0, 0, 612, 792}, {0, 0, 100, 150}},
        {"zero-area media box over an inherited one", "/MediaBox [0 0 0 0]", "/MediaBox [0 0 100 100]", {0, 0, 100, 100}, {0, 0, 100, 100}},
        {"zero-area crop box", "/MediaBox [0 0 200 200] /CropBox [50 50 50 50]", "", {0, 0, 200, 200}, {0, 0, 200, 200}},
        {"zero-area crop box over an inherited one", "/MediaBox [0 0 200 200] /CropBox [9 9 9 90]", "/CropBox [0 0 100 100]", {0, 0, 200, 200}, {0, 0, 100, 100}},
        // Kept as written: such a page shows nothing.
        {"crop box outside the media box", "/MediaBox [0 0 200 200] /CropBox [300 300 400 400]", "", {0, 0, 200, 200}, {300, 300, 400, 400}},
        {"crop box over the media box's edge", "/MediaBox [0 0 200 200] /CropBox [100 100 300 300]", "", {0, 0, 200, 200}, {100, 100, 300, 300}},
    };
    for (const auto& c : cases) {
        MemorySource source;
        source.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // These boxes go on the parent node, so the page can get them only by inheritance.
        source.add(2, "<< /Type /Pages /Kids [3 0 R] " + c.parent_boxes + " >>");
        source.add(3, "<< /Type /Page " + c.page_boxes + " >>");
        const auto pages = collect_pages(source, source.load({1, 0}));
        ASSERT_EQ(pages.size(), 1U) << c.name;
        for (const auto& [got, want] : {std::pair{pages[0].media_box, c.media}, std::pair{pages[0].crop_box, c.crop}}) {
            EXPECT_DOUBLE_EQ(got.x0, want.x0) << c.name;
            EXPECT_DOUBLE_EQ(got.y0, want.y0) << c.name;
            EXPECT_DOUBLE_EQ(got.x1, want.x1) << c.name;
            EXPECT_DOUBLE_EQ(got.y1, want.y1) << c.name;
        }
    }
}

// Page space has y pointing down and covers the crop box, not the media box. Each quarter turn is
// clockwise: with one turn the top-left corner lands at the top right, (100, 0), of a page now 100
// wide and 190 high.
TEST(PageTree, PageSpaceHasItsOriginAtTheTopLeftOfTheTurnedPage) {
    PageInfo page;
    page.media_box = {0, 0, 200, 100};
    // The left edge is at 10 so that the transform has to subtract the crop box's origin: x = 10
    // must come out as 0.
    page.crop_box = {10, 0, 200, 100};
    const struct {
        int rotate;
        Point expected;  // where the user-space point (10, 100), the top-left corner, goes
        Rect bounds;
    } cases[] = {{0, {0, 0}, {0, 0, 190, 100}}, {1, {100, 0}, {0, 0, 100, 190}}, {2, {190, 100}, {0, 0, 190, 100}}, {3, {0, 190}, {0, 0, 100, 190}}};
    for (const auto& c : cases) {
        page.rotate = c.rotate;
        const Point p = apply(initial_page_transform(page), {10, 100});
        EXPECT_NEAR(p.x, c.expected.x, 1e-9) << c.rotate;
        EXPECT_NEAR(p.y, c.expected.y, 1e-9) << c.rotate;
        const Rect b = page_bounds(page);
        EXPECT_NEAR(b.x1, c.bounds.x1, 1e-9) << c.rotate;
        EXPECT_NEAR(b.y1, c.bounds.y1, 1e-9) << c.rotate;
    }
    // The loop leaves three quarter turns behind, which would make the 100 high side the width.
    // Unturned, the width is 190 times the user unit of 2.
    page.rotate = 0;
    page.user_unit = 2;
    EXPECT_NEAR(page_bounds(page).x1, 380, 1e-9);
}

TEST(Versions, HeaderAndCatalogTexts) {
    const struct {
        const char* text;
        std::optional<PdfVersion> version;
    } cases[] = {{"1.0", PdfVersion::Pdf10}, {"1.7", PdfVersion::Pdf17}, {"1.1", PdfVersion::Pdf11},  // a 1.10 header reads as 1.1
                 {"1.8", PdfVersion::Pdf17}, {"1.9", PdfVersion::Pdf17}, {"2.0", PdfVersion::Pdf20}, {"2.5", PdfVersion::Pdf20},
                 {"3.0", std::nullopt},      {"1", std::nullopt},        {"", std::nullopt},          {"1.x", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
    EXPECT_EQ(version_name(PdfVersion::Pdf20), "Pdf20");
}

// A small file without cross-reference data: the reader rebuilds it from object headers.
constexpr std::string_view kFile =
    "%PDF-1.7\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R /Version /2.0 >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /Rotate 90 /Contents 4 0 R\n"
    "  /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >> endobj\n"
    "4 0 obj << /Length 44 >> stream\n"
    "/P <</MCID 0>> BDC BT /F1 10 Tf (Hi) Tj ET EMC\n"
    "endstream endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

// Each call overwrites the same path. The stream is a temporary that closes at the end of its
// statement, so the bytes are on disk before the path is returned.
std::string write_file(std::string_view bytes) {
    const std::string path = ::testing::TempDir() + "weft_interp_document_test.pdf";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(Load, ParsesPagesAndVersions) {
    const auto parsed = parse_with_renderer(std::make_shared<const Bytes>(kFile.begin(), kFile.end()), "");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)->header_version, PdfVersion::Pdf17);
    // The header's 1.7 and the catalog's 2.0 are kept side by side; neither replaces the other.
    EXPECT_EQ((*parsed)->catalog_version, PdfVersion::Pdf20);
    ASSERT_EQ((*parsed)->pages.size(), 1U);
    EXPECT_EQ((*parsed)->pages[0].rotate, 1);
    const std::string junk = "not a pdf";
    const auto failed = parse_with_renderer(std::make_shared<const Bytes>(junk.begin(), junk.end()), "");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), LoadFailure::Invalid);
    EXPECT_FALSE(parse_shared_document(std::make_shared<const Bytes>(junk.begin(), junk.end()), std::nullopt));
}

TEST(WeftCommands, PagesAndTracePrintJsonLines) {
    const auto path = write_file(kFile);
    std::ostringstream out, err;
    EXPECT_EQ(run_pages_command({"pages", path}, std::nullopt, out, err), 0);
    // The media box is inherited from the parent, the crop box falls back to it, and /Rotate 90 is
    // printed as one quarter turn.
    EXPECT_EQ(out.str(), "{\"index\":0,\"mediaBox\":[0.0,0.0,200.0,100.0],\"cropBox\":[0.0,0.0,200.0,100.0],\"userUnit\":1.0,\"rotate\":1}\n");

    std::ostringstream trace;
    // The page argument counts from 1, while the printed index counts from 0.
    EXPECT_EQ(run_trace_command({"trace", path, "1"}, std::nullopt, trace, err), 0);
    std::vector<std::string> ops;
    std::istringstream lines(trace.str());
    for (std::string line; std::getline(lines, line);) ops.push_back(nlohmann::json::parse(line)["op"]);
    // The two glyphs are the letters of "Hi", inside the marked content that BDC opens and EMC
    // closes.
    EXPECT_EQ(ops, (std::vector<std::string>{"begin_mc", "glyph", "glyph", "end_mc", "end"}));

    std::ostringstream missing;
    EXPECT_EQ(run_trace_command({"trace", path, "2"}, std::nullopt, missing, err), 1);
    // A failure returns 1 and is reported as a JSON line on the output stream, where callers read
    // their results.
    EXPECT_EQ(missing.str(), "{\"error\":\"the page could not be read\"}\n");
    std::ostringstream bad;
    // This replaces the good file at the same path, so it has to come after the runs that read
    // that file.
    EXPECT_EQ(run_pages_command({"pages", write_file("junk")}, std::nullopt, bad, err), 1);
    EXPECT_EQ(bad.str(), "{\"error\":\"Invalid\"}\n");
}

}  // namespace
}  // namespace weft::test
