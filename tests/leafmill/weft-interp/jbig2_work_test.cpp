// JBIG2 images whose decoding reaches its bound on work: all the decodes of a page share one
// decode's bound, and an image that reached it fails at once wherever the document draws it again.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "raster/rasterize_page.hpp"
#include "raster_test_support.hpp"
#include "weft-stream-codecs/jbig2.hpp"

namespace {

using namespace weft::test;

// A small limit keeps the bound, and the test, small: 64 KiB allows 4.2 million steps.
constexpr std::uint64_t kLimit = 64 * 1024;

std::string big_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}

std::string segment(std::uint32_t number, std::uint8_t type, const std::string& data) {
    return big_endian(number, 4) + static_cast<char>(type) + '\0' + '\1' + big_endian(static_cast<std::uint32_t>(data.size()), 4) + data;
}

// A 64 x 64 page of `regions` template-0 generic regions of `side` x `side` pixels: their
// few bytes of data, padded by the arithmetic decoder, code every pixel.
std::string jbig2_regions(int regions, std::uint32_t side) {
    std::string out = segment(0, 48, big_endian(64, 4) + big_endian(64, 4) + std::string(8, '\0') + std::string(3, '\0'));
    for (int i = 1; i <= regions; ++i)
        out += segment(static_cast<std::uint32_t>(i), 38, big_endian(side, 4) + big_endian(side, 4) + std::string(9, '\0') + '\0' +
                                                               "\x03\xFF\xFD\xFF\x02\xFE\xFE\xFE" "\x12\x34\x56");
    return out;
}

std::string jbig2_image(const std::string& data) {
    return stream_object(data, "/Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode");
}

// Pages, each drawing images 5 0 R onwards as `draws` lists them (index from 0), then the images.
std::string file_of(const std::vector<std::vector<int>>& pages, const std::vector<std::string>& images) {
    const int first_image = 3 + 2 * static_cast<int>(pages.size());
    std::string names;
    for (std::size_t i = 0; i < images.size(); ++i) names += fmt::format("/Im{} {} 0 R ", i, first_image + static_cast<int>(i));
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        kids += fmt::format("{} 0 R ", 3 + 2 * p);
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << {}>> >> /Contents {} 0 R >>", names,
                                      4 + 2 * p));
        std::string content;
        for (std::size_t d = 0; d < pages[p].size(); ++d) content += fmt::format("q 100 0 0 100 {} {} cm /Im{} Do Q\n", 8 * d, 8 * d, pages[p][d]);
        objects.push_back(stream_object(content));
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
    objects.insert(objects.end(), images.begin(), images.end());
    return leafmill_test::pdf_from_objects(objects);
}

struct Jbig2Run {
    std::uint64_t work = 0;  // steps of JBIG2 decoding, all pages together
    std::size_t marked = 0;  // pixels drawn on the last page
};

// Every page drawn in turn by one thread, which keeps its cache from page to page.
Jbig2Run draw_pages(const std::string& file) {
    Jbig2Run run;
    const auto document = parse_bytes(file);
    EXPECT_TRUE(document);
    if (!document) return run;
    weft::InterpreterSettings settings;
    settings.decode_limit = kLimit;
    weft::RenderSettings render;
    render.width = render.height = 200;
    weft::InterpreterCache cache;
    const std::uint64_t before = weft::jbig2_work_on_this_thread();
    for (const auto& page : document->pages) {
        const auto pixels = weft::rasterize_page(*document, page, cache, settings, render);
        run.marked = marked_pixels(image_from_rgba(reinterpret_cast<const std::uint8_t*>(pixels.data()), 200, 200));
    }
    run.work = weft::jbig2_work_on_this_thread() - before;
    return run;
}

TEST(Jbig2Work, ADecodeThatReachesTheBoundCostsOneBoundAPageAndOnceADocument) {
    const std::uint64_t bound = weft::jbig2_work_bound(kLimit);
    // A decode stops within the row that goes past what it may take; one that finds nothing left
    // stops at its first row.
    const std::uint64_t slack = 16 * 1024;
    // 20 regions of 512 x 512 pixels take more than the bound, 9 of them more than half of it.
    const std::string capped = jbig2_image(jbig2_regions(20, 512)), heavy = jbig2_image(jbig2_regions(9, 512)),
                      light = jbig2_image(jbig2_regions(1, 64));
    ASSERT_GT(9 * 512 * 513, bound / 2);
    const std::vector<int> ten_of_one(10, 0), ten_copies{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const struct {
        const char* name;
        std::vector<std::vector<int>> pages;
        std::vector<std::string> images;
        std::uint64_t most_work;
        bool last_page_marked;
    } cases[] = {
        {"one image drawn ten times", {ten_of_one}, {capped}, bound + slack, false},
        {"ten copies on one page", {ten_copies}, std::vector<std::string>(10, capped), bound + slack, false},
        {"two pages drawing it twice each", {{0, 0}, {0, 0}}, {capped}, bound + slack, false},
        // An image within the bound is decoded once a page and drawn.
        {"an image within the bound on two pages", {{0, 0}, {0}}, {light}, 2 * (64 * 65 + 64 * 9), true},
        // Two images that each fit the bound but not together: the second page decodes the first
        // again, since it did not reach a bound of its own.
        {"two heavy images on each of two pages", {{0, 1}, {0, 1}}, {heavy, heavy}, 2 * bound + slack, true},
    };
    for (const auto& c : cases) {
        const Jbig2Run run = draw_pages(file_of(c.pages, c.images));
        EXPECT_LE(run.work, c.most_work) << c.name;
        EXPECT_EQ(run.marked > 0, c.last_page_marked) << c.name;
    }
}

}  // namespace
