// Hostile pages under the page run's limits: each ends with a warning and bounded memory; real
// content near the limits keeps its meaning.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <new>

#include "fonts/cmap.hpp"
#include "hostile_pages.hpp"

namespace weft::test {
namespace {

using namespace std::string_literals;

constexpr std::uint8_t kIncomplete = 2, kLimit = 5;

bool has(const std::vector<std::uint8_t>& warnings, std::uint8_t kind) {
    return std::find(warnings.begin(), warnings.end(), kind) != warnings.end();
}

// Counts what reaches the device without keeping it.
struct CountingDevice : Device {
    std::size_t paths = 0;
    int open_clips = 0;
    void record_path_bounds(const Path&, const Matrix&) override { ++paths; }
    void push_clip_bounds(Path) override { ++open_clips; }
    void pop_clip_bounds() override { --open_clips; }
};

TEST(PageLimits, HostilePagesStopWithAWarningInBoundedMemory) {
    // Smaller budgets keep a debug build quick; the benchmark runs the same pages under the defaults.
    InterpreterSettings settings;
    settings.limits.operators = 200'000;
    settings.limits.content_bytes = 8 << 20;
    for (auto& c : hostile_cases()) {
        CountingDevice device;
        const auto outcome = run_page(c.source, device, settings);
        EXPECT_FALSE(outcome.failure) << c.name;
        if (c.warning) EXPECT_TRUE(has(outcome.warnings, c.warning)) << c.name;
        else EXPECT_TRUE(outcome.warnings.empty()) << c.name;
        EXPECT_EQ(device.open_clips, 0) << c.name;  // stopping keeps clips balanced
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 768L * 1024) << "peak resident KiB";
}

TEST(PageLimits, BudgetsCountTheWholePageRun) {
    const std::string stream = flate(repeat("0 0 1 1 re f\n", 1000));  // 13,000 bytes, 2000 operators
    const struct {
        const char* name;
        std::uint64_t content_bytes, operators;
        std::size_t paths;
        std::vector<std::uint8_t> warnings;
    } cases[] = {
        {"both budgets fit", 3 * 13000, 3 * 2000, 3000, {}},
        {"the third stream is past the decoded budget", 3 * 13000 - 1, 100000, 2000, {kIncomplete}},
        {"operators stop inside the second stream", 100000, 2001, 1000, {kIncomplete}},
    };
    for (const auto& c : cases) {
        auto source = page("/Contents [4 0 R 4 0 R 4 0 R]");
        source.add_stream(4, "<< /Filter /FlateDecode >>", stream);
        InterpreterSettings settings;
        settings.limits.content_bytes = c.content_bytes;
        settings.limits.operators = c.operators;
        CountingDevice device;
        EXPECT_EQ(run_page(source, device, settings).warnings, c.warnings) << c.name;
        EXPECT_EQ(device.paths, c.paths) << c.name;
    }
}

TEST(PageLimits, StreamsRunInTurnPassStateAndOperandsOn) {
    // The rectangle's operands end the first stream and its operator opens the second; the graphics
    // state saved in the first is restored in the third.
    auto source = page("/Contents [4 0 R 5 0 R 6 0 R]");
    source.add_stream(4, "<< >>", "q 2 0 0 2 0 0 cm 0 0 10");
    source.add_stream(5, "<< >>", "10 re f");
    source.add_stream(6, "<< >>", "Q 0 0 10 10 re f");
    const auto result = trace_page(source);
    ASSERT_EQ(result.ops(), (std::vector<std::string>{"path", "path"}));
    EXPECT_EQ(result.lines[0]["bbox"], nlohmann::json::parse("[0,80,20,100]"));
    EXPECT_EQ(result.lines[1]["bbox"], nlohmann::json::parse("[0,90,10,100]"));
    EXPECT_TRUE(result.warnings.empty());
}

TEST(PageLimits, AnObjectCutBetweenStreamsIsReadAgainInWorkLinearInTheContent) {
    // The first stream opens an object that nothing closes; 400 references to one stream of fills
    // follow. Read again with every later stream, it would cost 120 MB of reading.
    const std::string fills = repeat("0 0 10 10 re f\n", 100);
    const std::size_t count = 400;
    for (const std::string opener : {"BI /H 1 ID ", "q BI /W 1 /H 1 /BPC 8 /CS /G ID ", "<<", "("}) {
        auto source = page("/Contents [4 0 R " + repeat("5 0 R ", count) + "]");
        source.add_stream(4, "<< >>", opener);
        source.add_stream(5, "<< /Filter /FlateDecode >>", flate(fills));
        CountingDevice device;
        const auto outcome = run_page(source, device);
        const std::uint64_t content = opener.size() + count * fills.size();
        EXPECT_LE(outcome.content_bytes_read, 2 * content + kCutRereadAllowance) << opener;
        EXPECT_EQ(device.paths, 0u) << opener;  // the object hides the rest, as one that never closes
        EXPECT_EQ(outcome.warnings, std::vector<std::uint8_t>{kIncomplete}) << opener;
    }
}

TEST(PageLimits, AFormIsDecodedOncePerRun) {
    // Drawn 100 times, the form's 1000 decoded bytes count once against a 10,000-byte budget.
    auto source = one_page(kids("F", 100), "/Resources << /XObject << /F 5 0 R >> >>");
    source.add_stream(5, "<< /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode >>", flate(repeat("0 0 1 1 re f\n", 76) + "%%%%%%%%%%%%"));
    InterpreterSettings settings;
    settings.limits.content_bytes = 10000;
    CountingDevice device;
    EXPECT_TRUE(run_page(source, device, settings).warnings.empty());
    EXPECT_EQ(device.paths, 7600u);
}

TEST(PageLimits, DeepSavesAreIgnoredWithTheirRestores) {
    // Line width 7 is set one level in; 600 more q and Q around nothing leave it in place, and the
    // last Q brings back width 1. Stroke bounds show the width.
    const std::string content = "q 7 w " + repeat("q ", 600) + repeat("Q ", 600) + "0 50 m 100 50 l S Q 0 50 m 100 50 l S";
    InterpreterSettings settings;
    settings.limits.save_depth = 256;
    const auto result = trace_page(one_page(content), settings);
    ASSERT_EQ(result.ops(), (std::vector<std::string>{"path", "path"}));
    EXPECT_EQ(result.lines[0]["bbox"], nlohmann::json::parse("[-3.5,46.5,103.5,53.5]"));
    EXPECT_EQ(result.lines[1]["bbox"], nlohmann::json::parse("[-0.5,49.5,100.5,50.5]"));
    EXPECT_EQ(result.warnings, std::vector<std::uint8_t>{kLimit});  // once per run
}

TEST(PageLimits, RunningOutOfMemoryFailsThePageRun) {
    struct ExhaustedDevice : Device {
        int paths = 0;
        void record_path_bounds(const Path&, const Matrix&) override {
            if (++paths == 2) throw std::bad_alloc();
        }
    } device;
    auto source = one_page("0 0 1 1 re f 0 0 2 2 re f 0 0 3 3 re f", "/Annots [5 0 R]");
    source.add(5, "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /AP << /N 6 0 R >> >>");
    source.add_stream(6, "<< /Subtype /Form /BBox [0 0 10 10] >>", "0 0 1 1 re f");
    const auto outcome = run_page(source, device);
    EXPECT_EQ(outcome.failure, std::string(kPageOutOfMemory));
    EXPECT_EQ(outcome.warnings, std::vector<std::uint8_t>{kIncomplete});
    EXPECT_EQ(device.paths, 2);  // nothing ran after the failure, annotations included
}

std::string unicode_at(const CMap& cmap, std::uint32_t code) { return lookup_unicode(cmap, {code, 2}).value_or("-"); }

TEST(CMapRanges, LaterMappingsCutEarlierOnesAndRangesKeepTheirOffsets) {
    const struct {
        const char* mappings;
        std::vector<std::pair<std::uint32_t, std::string>> expected;
    } cases[] = {
        {"1 beginbfrange <0000> <FFFF> <0041> endbfrange", {{0, "A"}, {1, "B"}, {0x19, "Z"}, {0xFFFF, "@"}}},
        // A single inside a range splits it; the right part keeps counting from the range's start.
        {"1 beginbfrange <0010> <0020> <0061> endbfrange 1 beginbfchar <0012> <0058> endbfchar",
         {{0x10, "a"}, {0x11, "b"}, {0x12, "X"}, {0x13, "d"}, {0x20, "q"}, {0x21, "-"}}},
        // A later range over the middle of an earlier one, and an earlier single it covers.
        {"1 beginbfchar <0005> <0030> endbfchar 2 beginbfrange <0000> <0009> <0061> <0004> <0006> <0041> endbfrange",
         {{3, "d"}, {4, "A"}, {5, "B"}, {6, "C"}, {7, "h"}}},
        // Array destinations are one mapping per code; a range over several earlier ones replaces them.
        {"1 beginbfrange <0001> <0003> [<0078> <0079>] endbfrange", {{1, "x"}, {2, "y"}, {3, "-"}}},
        {"2 beginbfchar <0001> <0078> <0003> <0079> endbfchar 1 beginbfrange <0000> <0004> <0030> endbfrange",
         {{0, "0"}, {1, "1"}, {3, "3"}, {4, "4"}}},
        // The last two bytes of the destination count; they wrap.
        {"1 beginbfrange <0000> <0002> <D83DDE00> endbfrange 1 beginbfrange <0010> <0011> <FFFF> endbfrange",
         {{2, "\xf0\x9f\x98\x82"}, {0x11, "\x00"s}}},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("1 begincodespacerange <0000> <FFFF> endcodespacerange ") + c.mappings;
        const auto cmap = parse_cmap(span_of(text), {});
        for (const auto& [code, unicode] : c.expected) EXPECT_EQ(unicode_at(*cmap, code), unicode) << c.mappings << " code " << code;
        EXPECT_FALSE(cmap->truncated);
    }
}

TEST(CMapRanges, MappingsPastTheEntryLimitAreDroppedWithAWarning) {
    const std::string text = "1 begincodespacerange <0000> <FFFF> endcodespacerange 4 beginbfchar <0001> <0041> <0002> <0042> "
                             "<0003> <0043> <0004> <0044> endbfchar";
    const auto cmap = parse_cmap(span_of(text), {}, 3);
    EXPECT_TRUE(cmap->truncated);
    EXPECT_EQ(unicode_at(*cmap, 3), "C");
    EXPECT_EQ(unicode_at(*cmap, 4), "-");

    auto source = one_page("BT /F1 10 Tf (AB) Tj ET", "/Resources << /Font << /F1 5 0 R >> >>");
    source.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>");
    source.add_stream(6, "<< >>", "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <41> <0078> <42> <0079> endbfchar");
    InterpreterSettings settings;
    settings.limits.cmap_entries = 1;
    const auto result = trace_page(source, settings);
    EXPECT_EQ(result.text(), "xB");
    EXPECT_EQ(result.warnings, std::vector<std::uint8_t>{kLimit});
}

}  // namespace
}  // namespace weft::test
