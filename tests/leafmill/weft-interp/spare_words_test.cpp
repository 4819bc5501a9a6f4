// Spare word buffers: a kept buffer serves a later take of the same or a smaller size, cleared on
// request and left as it was otherwise; buffers beyond the bound are not kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "raster/image_samples_on_grid.hpp"
#include "paint/spare_words.hpp"

namespace {

// Empties the small spare buffers other tests of this process may have left (a take is served by
// a buffer up to twice its size or 1 MiB larger).
void drain_spare_words() {
    std::vector<weft::Words> taken;
    for (int i = 0; i < 64; ++i) taken.push_back(weft::take_spare_words(1, false));
}

TEST(SpareWords, KeptBuffersServeLaterTakes) {
    drain_spare_words();
    weft::Words page(1000, 0xABCDEF01u);
    const auto* memory = page.data();
    weft::keep_spare_words(std::move(page));

    const auto same = weft::take_spare_words(1000, false);
    EXPECT_EQ(same.data(), memory);
    EXPECT_EQ(same, weft::Words(1000, 0xABCDEF01u));  // not cleared: the caller writes every word
    weft::keep_spare_words(same);

    const auto smaller = weft::take_spare_words(600, true);
    EXPECT_EQ(smaller.size(), 600u);
    EXPECT_EQ(smaller, weft::Words(600, 0));

    const auto fresh = weft::take_spare_words(700, false);  // nothing kept any more: new memory, zeroed
    EXPECT_EQ(fresh, weft::Words(700, 0));
    const auto mapped = weft::take_spare_words(std::size_t{1} << 20, true);  // large: mapped, clear as it comes
    EXPECT_EQ(std::count(mapped.begin(), mapped.end(), 0u), std::ptrdiff_t{1} << 20);
}

TEST(SpareWords, MakingRoomWritesNothing) {
    // A buffer that will be written whole is not cleared first: growing one keeps what its memory held.
    weft::Words words(1000, 0x5A5A5A5Au);
    words.resize(10);
    words.resize(1000);
    EXPECT_EQ(words[999], 0x5A5A5A5Au);
    EXPECT_EQ(weft::Words(3, 0), weft::Words({0, 0, 0}));  // a value given is still written
}

// The flags the system shows for the mapping that holds `address` ("hg": huge pages asked for).
std::string mapping_flags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        if (std::istringstream range(line); range >> std::hex >> start >> dash >> end && dash == '-') inside = start <= at && at < end;
        else if (inside && line.starts_with("VmFlags:")) return line;
    }
    return {};
}

TEST(SpareWords, PageBuffersAreMappedInHugePages) {
    // A page's pixels at 72 dpi (612 x 792) and a drawing surface with its margins: each starts on
    // a huge page and asks for huge pages, whose first touch costs one fault instead of 512.
    for (const std::size_t words : {std::size_t{612} * 792, std::size_t{644} * 824}) {
        const weft::Words buffer(words);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (std::uintptr_t{2} << 20), 0u) << words;
        EXPECT_NE(mapping_flags(buffer.data()).find(" hg"), std::string::npos) << words;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0u), static_cast<std::ptrdiff_t>(words));
    }
}

TEST(SpareWords, ImagesSampledOnTheGridDrawIntoKeptBuffers) {
    // A 2 x 2 image over a 64 x 64 area: its samples take a kept buffer and give it back when
    // the surface ends, so that the next image's first touch costs no fault.
    drain_spare_words();
    weft::Words kept(64 * 64, 7);
    const auto* memory = kept.data();
    weft::keep_spare_words(std::move(kept));
    weft::RasterImage image;
    image.width = image.height = 2;
    image.pixels = weft::Words{0xFF000000u, 0xFFFFFFFFu, 0xFF0000FFu, 0xFFFF0000u};
    cairo_surface_t* samples = weft::image_samples_on_grid(image, weft::Matrix{1.0 / 32, 0, 0, 1.0 / 32, 0, 0}, 0, 0, {0, 0, 64, 64});
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(cairo_image_surface_get_data(samples), reinterpret_cast<const unsigned char*>(memory));
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(samples));
    EXPECT_EQ(pixels[0], 0xFF000000u);
    EXPECT_EQ(pixels[63], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[63 * 64], 0xFF0000FFu);
    EXPECT_EQ(pixels[64 * 64 - 1], 0xFFFF0000u);
    cairo_surface_destroy(samples);
    EXPECT_EQ(weft::take_spare_words(64 * 64, false).data(), memory);
}

TEST(SpareWords, PrefersTheSameSizeThenTheSmallestThatHolds) {
    drain_spare_words();
    for (const std::size_t size : {400, 100, 300}) weft::keep_spare_words(weft::Words(size, static_cast<std::uint32_t>(size)));
    EXPECT_EQ(weft::take_spare_words(300, false).front(), 300u);
    EXPECT_EQ(weft::take_spare_words(200, false).front(), 400u);  // the 100 is too small
    EXPECT_EQ(weft::take_spare_words(100, false).front(), 100u);
}

TEST(SpareWords, KeepsWithinItsBound) {
    drain_spare_words();
    weft::keep_spare_words(weft::Words((std::size_t{16} << 20) + 1, 1));  // over 64 MiB alone, without drawing threads
    EXPECT_EQ(weft::take_spare_words(8, false), weft::Words(8, 0));
    for (int i = 0; i < 20; ++i) weft::keep_spare_words(weft::Words(8, 7));
    int kept = 0;
    for (int i = 0; i < 20; ++i) kept += weft::take_spare_words(8, false).front() == 7;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 20);
}

TEST(SpareWords, ALargeTakeOfNewMemoryFreesTheScratchTooSmallForIt) {
    drain_spare_words();
    constexpr std::size_t kLarge = 1'234'567;  // 4.9 MB
    weft::keep_spare_words(weft::Words(600'000, 7));
    weft::keep_spare_words(weft::Words(4 * kLarge, 7));  // too large to serve it
    weft::keep_spare_words(weft::Words(500, 7));
    const std::size_t before = weft::kept_spare_words();
    // A small take served by nothing kept leaves the smaller buffers be: new small memory is cheap.
    const auto small = weft::take_spare_words(1000, false);
    EXPECT_EQ(weft::kept_spare_words(), before);
    // A large one frees them before taking its own, so that the two do not add up.
    const auto large = weft::take_spare_words(kLarge, false);
    EXPECT_EQ(large.size(), kLarge);
    EXPECT_EQ(weft::kept_spare_words(), before - 600'000 - 500);
    EXPECT_EQ(weft::take_spare_words(2 * kLarge, false).front(), 7u);  // the larger one is still kept
}

// Buffers of `words` words each, of `count` handed in by `keep`, that were kept: taken out again.
int kept_of(int count, std::size_t words, void (*keep)(weft::Words) = weft::keep_spare_words) {
    for (int i = 0; i < count; ++i) keep(weft::Words(words, 7));
    int kept = 0;
    std::vector<weft::Words> taken;
    for (int i = 0; i < count; ++i) {
        taken.push_back(weft::take_spare_words(words, false));
        kept += taken.back().front() == 7;
    }
    return kept;
}

TEST(SpareWords, PageBuffersAreKeptOnlyForThePagesNowDrawn) {
    drain_spare_words();
    constexpr std::size_t kPage = std::size_t{3} << 19;  // 6 MiB: twelve of them are more than the idle 64 MiB
    const int idle = kept_of(12, kPage);
    EXPECT_EQ(idle, 4);
    EXPECT_EQ(kept_of(12, kPage, weft::keep_page_words), idle);  // no drawing thread: kept as scratch
    {
        const weft::SpareWordsUser worker;
        weft::take_page_words(kPage);  // the size the worker draws at
        EXPECT_EQ(kept_of(4, kPage, weft::keep_page_words), 2);          // its next page and one spare
        EXPECT_EQ(kept_of(2, kPage - 1000, weft::keep_page_words), 0);  // too small for its pages
        EXPECT_EQ(kept_of(2, 3 * kPage, weft::keep_page_words), 0);     // far too large
        EXPECT_EQ(kept_of(12, kPage / 2), 8);  // scratch: within 64 + 32 MiB, at most 8 buffers

        // Pages that grow: every buffer of an earlier page is freed once the worker draws a larger one.
        for (std::size_t words = kPage; words < kPage + 8000; words += 1000) {
            auto page = weft::take_page_words(words);
            EXPECT_EQ(weft::kept_spare_words(), 0u) << words;
            weft::keep_page_words(std::move(page));
        }
        EXPECT_EQ(weft::kept_spare_words(), kPage + 7000);
        EXPECT_EQ(weft::take_spare_words(kPage + 7000, false).size(), kPage + 7000);
    }
    // With the worker gone, the store falls back to its idle bound.
    EXPECT_EQ(kept_of(12, kPage), idle);
}

}  // namespace
