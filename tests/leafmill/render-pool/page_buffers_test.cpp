// The page buffers a pool's workers keep between pages: only those their pages can use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pool_test_support.hpp"

namespace {

// A file of square pages of the given sides in points, each with a filled square.
weft::SharedBuffer pdf_of_squares(const std::vector<int>& sides) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const std::string side = std::to_string(sides[i]), content = "0 0 1 rg 10 10 " + std::to_string(sides[i] / 2) + " 50 re f";
        kids += std::to_string(3 + 2 * i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + side + " " + side + "] /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sides.size()) + " >>";
    const std::string file = leafmill_test::pdf_from_objects(objects);
    return std::make_shared<const weft::Bytes>(file.begin(), file.end());
}

TEST(PoolPageBuffers, GrowingPagesLeaveNoSmallerBuffersBehind) {
    // 24 pages whose pixel counts grow from 80 % to 100 % of 40,000, drawn as `weft pool` draws
    // them: a window of pages ahead of the one taken, each page's pixels handed back once used.
    // Every buffer of an earlier page is too small for the pages drawn after it.
    std::vector<int> sides;
    for (int i = 0; i < 24; ++i) sides.push_back(static_cast<int>(std::sqrt(40000 * (0.8 + 0.2 * i / 23))));
    for (const std::size_t workers : {1, 4}) {
        auto session = std::make_shared<leafmill::BatchSession>(leafmill::build_render_pool(pdf_of_squares(sides), workers, {}), UINT64_MAX);
        ASSERT_TRUE(leafmill::start_pool_collector(session));
        std::vector<leafmill::PageJob> jobs;
        for (std::uint64_t page = 0; page < sides.size(); ++page) jobs.push_back(pool_test::raster_job(page));
        const std::size_t before = weft::kept_spare_words();  // what other tests left
        std::size_t most_kept = 0, largest = 0;
        session->take_as_finished(jobs, workers + 2, [&](leafmill::JobOutcome outcome) {
            EXPECT_FALSE(outcome.message);
            largest = std::max(largest, outcome.pixels.capacity());
            leafmill::recycle_pixels(std::move(outcome.pixels));
            most_kept = std::max(most_kept, weft::kept_spare_words());
        });
        // What the workers can draw into again: two of their pages each.
        EXPECT_LE(most_kept, before + 2 * workers * largest) << workers << " workers";
    }
}

}  // namespace
