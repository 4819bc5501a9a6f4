// Tiles of real pages equal the same crop of the whole page byte for byte: every page of 50 corpus
// files, and of 20 files made mostly of images, at scale 1.5, four tiles each (two corners, the
// centre, one crossing the right edge).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corpus/corpus_sample.hpp"
#include "leafmill/weft-interp/raster_test_support.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTileCorpusFiles = 50;
constexpr float kTileCorpusScale = 1.5f;
constexpr std::uint32_t kTileCorpusSide = 256;

// The largest difference of one channel between two ARGB pixels, in levels.
int channel_difference(std::uint32_t a, std::uint32_t b) {
    int largest = 0;
    for (int shift = 0; shift < 32; shift += 8)
        largest = std::max(largest, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
    return largest;
}

// Where the tile's pixels that lie on the page first differ from the page's; "" when they agree.
std::string tile_mismatch(const leafmill::PageResult& page, const leafmill::PageResult& tile, const leafmill::TileRect& rect) {
    if (tile.message) return "tile failed: " + *tile.message;
    std::size_t differing = 0;
    int largest = 0;
    std::string first;
    for (std::uint32_t y = 0; y < tile.height && rect.y + y < page.height; ++y)
        for (std::uint32_t x = 0; x < tile.width && rect.x + x < page.width; ++x) {
            const std::uint32_t in_tile = tile.pixels[std::size_t{y} * tile.width + x];
            const std::uint32_t in_page = page.pixels[std::size_t{rect.y + y} * page.width + rect.x + x];
            if (in_tile == in_page) continue;
            largest = std::max(largest, channel_difference(in_tile, in_page));
            if (differing++ == 0) first = "pixel " + std::to_string(rect.x + x) + "," + std::to_string(rect.y + y);
        }
    return differing ? first + " (" + std::to_string(differing) + " pixels differ, by up to " + std::to_string(largest) + " levels)" : "";
}

// A page drawn below the asked scale (it would pass the whole-page limits) has no crop to compare.
bool drawn_at_a_reduced_scale(const leafmill::PageResult& page) {
    return page.width >= 8192 || page.height >= 8192 || std::uint64_t{page.width} * page.height > 63'000'000;
}

std::vector<std::string> check_tiles(const fs::path& file, const std::string& password) {
    std::ifstream in(file, std::ios::binary);
    auto bytes = std::make_shared<const weft::Bytes>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto parsed = weft::parse_with_renderer(std::move(bytes), password);
    if (!parsed) return {};
    const leafmill::RenderOptions options;
    const auto settings = leafmill::make_interpreter_settings(options);
    weft::InterpreterCache cache;
    std::vector<std::string> problems;
    for (std::uint64_t index = 0; index < (*parsed)->pages.size(); ++index) {
        leafmill::PageJob job;
        job.page = index;
        job.scale = kTileCorpusScale;
        job.tag = static_cast<std::uint64_t>(kTileCorpusScale * 65536);
        const auto page = leafmill::run_page_job(**parsed, cache, settings, options, job);
        if (page.message || drawn_at_a_reduced_scale(page)) continue;
        const std::uint32_t w = page.width, h = page.height, side = kTileCorpusSide;
        const leafmill::TileRect tiles[] = {{0, 0, side, side},
                                            {w > side ? w - side : 0, h > side ? h - side : 0, side, side},
                                            {w / 2 > side / 2 ? w / 2 - side / 2 : 0, h / 2 > side / 2 ? h / 2 - side / 2 : 0, side, side},
                                            {w > side / 2 ? w - side / 2 : 0, h / 3, side, side}};
        for (const auto& rect : tiles) {
            job.tile = rect;
            if (const auto where = tile_mismatch(page, leafmill::run_page_job(**parsed, cache, settings, options, job), rect); !where.empty())
                problems.push_back(file.string() + " page " + std::to_string(index + 1) + " tile " + std::to_string(rect.x) + "," +
                                   std::to_string(rect.y) + ": " + where);
        }
    }
    return problems;
}

// kTileCorpusFiles files spread evenly over the corpus files the run covers.
std::vector<fs::path> tile_files() {
    const auto sample = corpus::pdf_sample(96);
    if (sample.size() <= kTileCorpusFiles) return sample;
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < kTileCorpusFiles; ++i) files.push_back(sample[i * sample.size() / kTileCorpusFiles]);
    return files;
}

// Corpus files that paint the most images (inline and stream, every image filter, masks, soft
// masks and knockout groups), where a tile decodes an image at another reduction than its page.
constexpr const char* kImageHeavyFiles[] = {
    "qpdf/qpdf_qtest_qpdf__inline-images.pdf",
    "pdfjs/bug1799927.pdf",
    "qpdf/qpdf_qtest_qpdf__pclm-in.pdf",
    "pdfjs/issue16263.pdf",
    "pdfjs/bug1815476.pdf",
    "pdfjs/issue269_2.pdf",
    "pdfjs/issue19239.pdf",
    "pdfjs/bug1992868.pdf",
    "pdfjs/bug1795263.pdf",
    "pdfjs/issue1905.pdf",
    "qpdf/qpdf_qtest_qpdf__shared-form-images.pdf",
    "pdfjs/knockout_groups_test.pdf",
    "pdfjs/images.pdf",
    "pdfjs/images_1bit_grayscale.pdf",
    "qpdf/qpdf_qtest_qpdf__fax-decode-parms.pdf",
    "pdfjs/ccitt_EndOfBlock_false.pdf",
    "pdfjs/large_jpeg_downscale.pdf",
    "pdfjs/jpx_smaskindata.pdf",
    "pdfjs/bug_jpx.pdf",
    "pdfjs/cmykjpeg.pdf",
};

// The tiles of `files` that differ from their page's crop, checked by several threads.
std::vector<std::string> tile_problems(const std::vector<fs::path>& files) {
    const auto passwords = corpus::pdf_passwords();
    std::mutex lock;
    std::vector<std::string> problems;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(2U, corpus::usable_cores() / 2); ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < files.size();) {
                const auto found = passwords.find(files[i].filename().string());
                const auto found_problems = check_tiles(files[i], found == passwords.end() ? "" : found->second);
                std::lock_guard guard(lock);
                problems.insert(problems.end(), found_problems.begin(), found_problems.end());
            }
        });
    for (auto& w : workers) w.join();
    for (const auto& problem : problems) std::printf("differs: %s\n", problem.c_str());
    return problems;
}

TEST(TileCorpus, TilesEqualTheCropOfTheWholePage) {
    const auto files = tile_files();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    const auto problems = tile_problems(files);
    EXPECT_TRUE(problems.empty()) << problems.size() << " tiles differ from the crop of their page";
}

TEST(TileCorpus, ImageHeavyFilesTilesEqualTheCropOfTheWholePage) {
    std::vector<fs::path> files;
    for (const char* name : kImageHeavyFiles)
        if (fs::exists(corpus::pdf_dir() / name)) files.push_back(corpus::pdf_dir() / name);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    EXPECT_EQ(files.size(), std::size(kImageHeavyFiles)) << "image-heavy corpus files missing";
    const auto problems = tile_problems(files);
    EXPECT_TRUE(problems.empty()) << problems.size() << " tiles differ from the crop of their page";
}

}  // namespace
