// Spare word buffers: a kept buffer serves a later take of the same or a smaller size, cleared on
// request and left as it was otherwise; buffers beyond the bound are not kept.
#include <gtest/gtest.h>

#include "raster/spare_words.hpp"

namespace {

// Empties the spare buffers other tests of this process may have left.
void drain_spare_words() {
    std::vector<std::vector<std::uint32_t>> taken;
    for (int i = 0; i < 32; ++i) taken.push_back(weft::take_spare_words(1, false));
}

TEST(SpareWords, KeptBuffersServeLaterTakes) {
    drain_spare_words();
    std::vector<std::uint32_t> page(1000, 0xABCDEF01u);
    const auto* memory = page.data();
    weft::keep_spare_words(std::move(page));

    const auto same = weft::take_spare_words(1000, false);
    EXPECT_EQ(same.data(), memory);
    EXPECT_EQ(same, std::vector<std::uint32_t>(1000, 0xABCDEF01u));  // not cleared: the caller writes every word
    weft::keep_spare_words(same);

    const auto smaller = weft::take_spare_words(600, true);
    EXPECT_EQ(smaller.size(), 600u);
    EXPECT_EQ(smaller, std::vector<std::uint32_t>(600, 0));

    const auto fresh = weft::take_spare_words(700, false);  // nothing kept any more: new memory, zeroed
    EXPECT_EQ(fresh, std::vector<std::uint32_t>(700, 0));
}

TEST(SpareWords, PrefersTheSameSizeThenTheSmallestThatHolds) {
    drain_spare_words();
    for (const std::size_t size : {400, 100, 300}) weft::keep_spare_words(std::vector<std::uint32_t>(size, static_cast<std::uint32_t>(size)));
    EXPECT_EQ(weft::take_spare_words(300, false).front(), 300u);
    EXPECT_EQ(weft::take_spare_words(200, false).front(), 400u);  // the 100 is too small
    EXPECT_EQ(weft::take_spare_words(100, false).front(), 100u);
}

TEST(SpareWords, KeepsWithinItsBound) {
    drain_spare_words();
    weft::keep_spare_words(std::vector<std::uint32_t>((std::size_t{16} << 20) + 1, 1));  // over 64 MiB alone
    EXPECT_EQ(weft::take_spare_words(8, false), std::vector<std::uint32_t>(8, 0));
    for (int i = 0; i < 20; ++i) weft::keep_spare_words(std::vector<std::uint32_t>(8, 7));
    int kept = 0;
    for (int i = 0; i < 20; ++i) kept += weft::take_spare_words(8, false).front() == 7;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 20);
}

}  // namespace
