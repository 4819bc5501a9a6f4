// Image caches of several workers share one budget: together they hold no more than it, each
// makes room by dropping its own oldest images, and a cache that ends gives its bytes back; a new
// page keeps only the newest grids of the pages before it.
#include <gtest/gtest.h>

#include <thread>

#include "image/image_cache.hpp"

namespace {

using namespace weft;

// An image of `words` pixels (4 bytes each).
std::shared_ptr<const RasterImage> cached_image(std::uint32_t words) {
    auto image = std::make_shared<RasterImage>();
    image->width = words;
    image->height = 1;
    image->pixels.resize(words);
    return image;
}

TEST(ImageCaches, ShareOneBudget) {
    ImageBudget budget(400);  // 100 pixels
    ImageCache first(budget), second(budget);
    first.add({1, 1, 1, nullptr}, cached_image(40));
    first.add({2, 1, 1, nullptr}, cached_image(40));
    EXPECT_EQ(budget.used(), 320u);
    // The second cache cannot take what the first holds: it keeps what fits, else nothing.
    second.add({3, 1, 1, nullptr}, cached_image(30));
    EXPECT_FALSE(second.find({3, 1, 1, nullptr}));
    second.add({4, 1, 1, nullptr}, cached_image(20));
    EXPECT_TRUE(second.find({4, 1, 1, nullptr}));
    EXPECT_EQ(budget.used(), 400u);
    // The first makes room from its own oldest.
    first.add({5, 1, 1, nullptr}, cached_image(30));
    EXPECT_FALSE(first.find({1, 1, 1, nullptr}));
    EXPECT_TRUE(first.find({2, 1, 1, nullptr}));
    EXPECT_TRUE(first.find({5, 1, 1, nullptr}));
    EXPECT_EQ(budget.used(), 360u);
    // Larger than the whole budget: not kept, and nothing dropped for it.
    first.add({6, 1, 1, nullptr}, cached_image(101));
    EXPECT_FALSE(first.find({6, 1, 1, nullptr}));
    EXPECT_TRUE(first.find({2, 1, 1, nullptr}));
    {
        ImageCache third(budget);
        third.add({7, 1, 1, nullptr}, cached_image(10));
        EXPECT_EQ(budget.used(), 400u);
    }
    EXPECT_EQ(budget.used(), 360u);
}

TEST(ImageCaches, WorkersAddingAtOnceStayWithinTheBudget) {
    ImageBudget budget(4000);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&budget, w] {
            ImageCache cache(budget);
            for (std::uint64_t i = 0; i < 2000; ++i) {
                cache.add({i * 4 + static_cast<std::uint64_t>(w), 1, 1, nullptr}, cached_image(static_cast<std::uint32_t>(1 + i % 97)));
                EXPECT_LE(budget.used(), 4000u);
            }
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(budget.used(), 0u);
}

TEST(ImageCaches, ANewPageKeepsOnlyTheNewestGridsOfEarlierPages) {
    ImageBudget budget(1ull << 30);
    ImageCache cache(budget);
    constexpr std::uint32_t kSixteenMiB = 4u << 20;  // pixels
    const int first = 1, second = 2;
    cache.begin_page(&first);
    for (std::uint64_t key = 1; key <= 3; ++key) cache.add({key, 1, 1, nullptr}, cached_image(kSixteenMiB));
    // Another tile of the same page keeps them all.
    cache.begin_page(&first);
    EXPECT_EQ(budget.used(), 48ull << 20);
    cache.begin_page(&second);
    EXPECT_FALSE(cache.find({1, 1, 1, nullptr}));
    EXPECT_TRUE(cache.find({2, 1, 1, nullptr}));
    EXPECT_TRUE(cache.find({3, 1, 1, nullptr}));
    EXPECT_EQ(budget.used(), kMaxEarlierPagesImageBytes);
}

}  // namespace
