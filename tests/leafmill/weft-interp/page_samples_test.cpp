// The samples a page keeps: whole while they fit its bound, else one of every 2, 4, ... each way
// for the sizes that need no more, and never more than the bound.
#include <gtest/gtest.h>

#include "image/page_samples.hpp"

namespace {

using namespace weft;

// Grey samples whose value is their column plus 16 times their row's, in a `side` x `side` square.
std::shared_ptr<const ImageSamples> counted_square(std::uint32_t side) {
    auto samples = std::make_shared<ImageSamples>();
    samples->width = samples->height = side;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) samples->data.push_back(static_cast<std::uint8_t>(x + 16 * y));
    return samples;
}

TEST(PageSamples, SamplesPastTheBoundAreKeptAtAStepForTheSizesThatNeedNoMore) {
    PageSamples page(1100);
    const PageSamplesKey small{1}, large{2}, failed{3}, huge{4};
    page.keep(small, counted_square(8));  // 64 bytes, whole
    page.keep(large, counted_square(64));  // 4096 bytes: one of every 2 each way, 1024 bytes
    page.keep(failed, nullptr);
    page.keep(huge, counted_square(16));  // 256 bytes, of which the 12 left take one of every 8 each way
    const auto whole = page.find(small, 1);
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->width, 8u);
    // At a step of 2 the kept samples serve images drawn at one of every 2 samples or fewer.
    EXPECT_FALSE(page.find(large, 1));
    for (const std::uint32_t reduction : {2u, 3u, 8u}) {
        const auto stepped = page.find(large, reduction);
        ASSERT_TRUE(stepped && *stepped) << reduction;
        EXPECT_EQ((*stepped)->width, 32u);
        EXPECT_EQ((*stepped)->height, 32u);
        // The middle sample of each 2 x 2 block: column 1, row 1 of the first.
        EXPECT_EQ((*stepped)->data.at(0), 1 + 16 * 1);
        EXPECT_EQ((*stepped)->data.at(1), 3 + 16 * 1);
    }
    EXPECT_FALSE(page.find(huge, 4));
    const auto sparse = page.find(huge, 8);
    ASSERT_TRUE(sparse && *sparse);
    EXPECT_EQ((*sparse)->width, 2u);
    const auto failure = page.find(failed, 1);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(*failure);
    EXPECT_EQ(page.bytes(), 64u + 1024 + 4);
    EXPECT_FALSE(page.find(PageSamplesKey{5}, 64));  // never kept
}

}  // namespace
