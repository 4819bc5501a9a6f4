// `weft render` against `mutool draw` and `pdftoppm` over the shared corpus, on the first pages
// of each file, in two classes by one `mutool trace` run per file: pages of only vector graphics
// and text pass at a difference of at most 1 % from either reference, pages with images,
// shadings, patterns or transparency at most 2 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "corpus/corpus_sample.hpp"
#include "leafmill/weft-interp/corpus/command_output.hpp"
#include "leafmill/weft-interp/render_compare.hpp"
#include "support/program_path.hpp"

namespace {

namespace fs = std::filesystem;

// Limits the trace and both reference tools alike, so a page past it is neither classed nor
// scored.
constexpr int kPagesPerFile = 10;
constexpr double kVectorPassDifference = 0.01;
constexpr double kImagePassDifference = 0.02;

std::string run(const std::string& command) { return corpus::command_output(command); }

using corpus::quoted;

// Pages (from 1) that paint images, shadings, tiles, groups, masks or anything not opaque.
std::map<int, bool> page_classes(const std::string& file) {
    // Gets an entry for each page the trace announces, false until something on it qualifies.
    // score_file walks this map, so a file that mutool cannot trace adds no scores.
    std::map<int, bool> image_pages;
    const std::string out = run("timeout 60 mutool trace " + quoted(file) + " 1-" + std::to_string(kPagesPerFile) + " 2>/dev/null");
    int page = 0;
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto end = out.find('\n', pos);
        // Output cut short by the time limit may lack the last newline. The rest is then taken as
        // a line, and `pos` becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = out.size();
        const std::string_view line(out.data() + pos, end - pos);
        pos = end + 1;
        if (const auto at = line.find("<page number=\""); at != std::string_view::npos) {
            // The page header up to its opening quote is 14 characters long; atoi reads on from
            // there in `out` and stops at the closing quote.
            page = std::atoi(line.data() + at + 14);
            image_pages[page] = false;
            continue;
        }
        static constexpr std::string_view kImageTags[] = {"<fill_image", "<fill_image_mask", "<clip_image_mask", "<fill_shade",
                                                          "<tile",       "<group",           "<clip_mask"};
        bool image = std::any_of(std::begin(kImageTags), std::end(kImageTags), [&](std::string_view tag) { return line.find(tag) != std::string_view::npos; });
        // Only an alpha that is present and not 1 changes the class: alpha="0.5" does, alpha="1"
        // or no alpha leaves it to the tags above.
        if (const auto at = line.find(" alpha=\""); at != std::string_view::npos && std::atof(line.data() + at + 8) != 1) image = true;
        if (image && page) image_pages[page] = true;
    }
    return image_pages;
}

// One page as drawn by `weft`; a difference of 1, the default, stands for a page without a usable
// drawing.
struct PageScore {
    std::string file;
    int page = 0;
    double difference = 1;  // the smaller of the two references'
    bool crashed = false;
};

// Shared by the workers of one passing_share call. `lock` guards `pages` while they run; after the
// join it is read without the lock.
struct Totals {
    std::mutex lock;
    std::vector<PageScore> pages;
};

// A reference that cannot be read is left out rather than reported, so the result may be shorter
// than `paths`, or empty.
std::vector<weft::test::RgbImage> read_references(const std::vector<std::string>& paths) {
    std::vector<weft::test::RgbImage> images;
    for (const auto& path : paths)
        if (auto image = weft::test::read_png(path)) images.push_back(std::move(*image));
    return images;
}

// Scores the pages of one class: those with images when `images` is set, else the others.
void score_file(const std::string& file, const fs::path& scratch, Totals& totals, bool images) {
    const auto classes = page_classes(file);
    // Each file has a directory of its own, because the page images are named by page number only
    // and would overwrite those of another worker's file.
    fs::create_directories(scratch);
    const std::string s = quoted(scratch.string());
    run("timeout 60 mutool draw -q -r 72 -o " + s + "/m%d.png " + quoted(file) + " 1-" + std::to_string(kPagesPerFile) + " >/dev/null 2>&1");
    run("timeout 60 pdftoppm -r 72 -cropbox -png -f 1 -l " + std::to_string(kPagesPerFile) + " " + quoted(file) + " " + s + "/p >/dev/null 2>&1");
    std::map<int, std::string> poppler;  // pdftoppm pads page numbers to the page count's width
    for (const auto& entry : fs::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        // Reading the number drops the padding: p-03.png is filed under 3, the number that
        // page_classes uses.
        if (name.starts_with("p-")) poppler[std::atoi(name.c_str() + 2)] = entry.path().string();
    }
    // Collected locally so that the lock is held only for the final append, not while the tools
    // run.
    std::vector<PageScore> scores;
    for (const auto& [page, image] : classes) {
        if (image != images) continue;
        const std::string mutool = (scratch / ("m" + std::to_string(page) + ".png")).string();
        std::vector<std::string> references{mutool};
        if (poppler.contains(page)) references.push_back(poppler[page]);
        const std::string ours = (scratch / ("w" + std::to_string(page) + ".png")).string();
        // The command's own output is discarded, so `status` holds just the exit code that echo
        // prints; `timeout` makes it 124 when the limit is reached.
        const std::string status = run("timeout 120 " + tw::test::program_path("weft") + " render " + quoted(file) + " " + std::to_string(page) +
                                       " -o " + quoted(ours) + " >/dev/null 2>&1; echo $?");
        const auto drawn = weft::test::read_png(ours);
        const bool failed = std::atoi(status.c_str()) != 0 || !drawn;
        const auto d = drawn ? weft::test::best_difference(*drawn, read_references(references)) : std::nullopt;
        // A page that `weft` failed to draw goes on even without a reference, so failures are not
        // lost from the share.
        if (!failed && !d) continue;  // neither reference drew the page
        // Exit status 1 counts as an orderly refusal: the page is scored but not marked as
        // crashed. Other failures, such as 124 or status 0 without a readable image, are marked.
        scores.push_back({file, page, d.value_or(1.0), failed && std::atoi(status.c_str()) != 1});
    }
    fs::remove_all(scratch);
    std::lock_guard guard(totals.lock);
    totals.pages.insert(totals.pages.end(), scores.begin(), scores.end());
}

// The share of the sampled pages of one class within `pass_difference` of a reference; prints
// the worst pages and fails on crashes.
double passing_share(bool images, double pass_difference, const char* class_name) {
    std::vector<std::string> sample;
    for (const auto& file : corpus::pdf_sample(96)) sample.push_back(file.string());
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    const fs::path scratch = fs::temp_directory_path() / ("render-corpus-" + std::to_string(::getpid()));

    Totals totals;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(2U, corpus::usable_cores() / 2); ++t)
        workers.emplace_back([&] {
            // Each `next++` hands out an index once, so no file is scored twice, and a worker
            // stops at the first index past the sample.
            for (std::size_t i; (i = next++) < sample.size();) score_file(sample[i], scratch / std::to_string(i), totals, images);
        });
    for (auto& w : workers) w.join();
    fs::remove_all(scratch);

    auto& pages = totals.pages;
    // Largest difference first, so that the first 15 entries are the worst pages.
    std::sort(pages.begin(), pages.end(), [](const PageScore& a, const PageScore& b) { return a.difference > b.difference; });
    const auto passed = static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [&](const PageScore& p) { return p.difference <= pass_difference; }));
    std::string worst;
    for (std::size_t i = 0; i < std::min<std::size_t>(15, pages.size()); ++i)
        worst += "\n  " + pages[i].file + " page " + std::to_string(pages[i].page) + ": " + std::to_string(pages[i].difference * 100) + " %";
    // No pages of this class gives a share of 1, which passes, instead of a division by zero.
    const double share = pages.empty() ? 1 : static_cast<double>(passed) / static_cast<double>(pages.size());
    std::printf("render corpus: %zu of %zu %s pages pass (%.1f %%)%s\n", passed, pages.size(), class_name, share * 100, worst.c_str());
    for (const auto& page : pages) EXPECT_FALSE(page.crashed) << page.file << " page " << page.page << " crashed";
    return share;
}

bool tools_present() {
    // `command -v` prints something only for a program the shell can find, so empty output means
    // the tool is absent.
    return fs::exists(corpus::pdf_dir()) && !run("command -v mutool").empty() && !run("command -v pdftoppm").empty();
}

TEST(RenderCorpus, VectorAndTextPagesMatchAReference) {
    if (!tools_present()) GTEST_SKIP() << "no corpus, mutool or pdftoppm";
    // Allows one page in ten to miss the limit; a crash fails the test whatever the share.
    EXPECT_GE(passing_share(false, kVectorPassDifference, "vector/text"), 0.9);
}

TEST(RenderCorpus, ImageAndTransparencyPagesMatchAReference) {
    if (!tools_present()) GTEST_SKIP() << "no corpus, mutool or pdftoppm";
    // Classes the files and draws the references again, since the scratch files of the other test
    // are gone.
    EXPECT_GE(passing_share(true, kImagePassDifference, "image/transparency"), 0.85);
}

}  // namespace
