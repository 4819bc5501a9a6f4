// Damaged and hostile JBIG2 streams: what was decoded stays, sizes meet the limit, the cancel
// flag stops decoding, and references must point back to segments that exist.
#include <atomic>

#include "jbig2_test_support.hpp"
#include "weft-stream-codecs/jbig2_context.hpp"
#include "weft-stream-codecs/jbig2_huffman.hpp"

namespace weft::test {
namespace {

Bytes stream_of(const std::vector<SegmentSpec>& segments) {
    Bytes stream;
    for (const auto& s : segments) append_segment(stream, s);
    return stream;
}

TEST(Jbig2Damage, TruncatedMmrDataKeepsTheRowsDecodedWithAWarning) {
    const Picture p = sample_picture(64, 40, 11);
    Bytes data = generic_region_data(p, 0, 0, 0, 0, {}, false, true);
    data.resize(data.size() / 2);
    const Bytes stream = stream_of({{0, kPageInfo, {}, 1, page_info(64, 40)}, {1, kGeneric, {}, 1, data}});
    const Decoded d = decode_jbig2(stream);
    EXPECT_EQ(d.page.outcome, Jbig2Outcome::Damaged);
    ASSERT_FALSE(d.warnings.empty());
    ASSERT_EQ(d.page.data.size(), p.packed().size());
    const Bytes expected = p.packed();
    // The first rows came through; the damaged tail does not reach the last row.
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 8 * 4, d.page.data.begin()));
    EXPECT_NE(d.page.data, expected);
}

TEST(Jbig2Damage, BrokenStreamsEndDecodingAndKeepEarlierRegions) {
    const Picture first = sample_picture(20, 10, 12);
    const Bytes region = generic_region_data(first, 0, 0, 0, 0, kDefaultAt0, false, false);
    Bytes longer = region;
    longer.resize(region.size() + 40, 0);
    struct Case {
        const char* name;
        Bytes tail;  // segments after page information and a good region
    };
    Bytes overlong;
    append_segment(overlong, {2, kGeneric, {}, 1, longer});
    overlong.resize(overlong.size() - 30);
    const Case cases[] = {
        {"reference to a segment that does not exist", stream_of({{3, kText, {2}, 1, region_info(4, 4, 0, 0)}})},
        {"reference to a later segment", stream_of({{3, kText, {7}, 1, region_info(4, 4, 0, 0)}})},
        {"reference to itself", stream_of({{3, kText, {3}, 1, region_info(4, 4, 0, 0)}})},
        {"segment data shorter than declared", overlong},
        {"truncated region information", stream_of({{2, kGeneric, {}, 1, Bytes{0, 0, 0}}})},
        {"halftone without patterns", stream_of({{2, kHalftone, {}, 1, region_info(4, 4, 0, 0)}})},
        {"invalid referred-to count", Bytes{0, 0, 0, 2, 38, 0xA0, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes stream = stream_of({{0, kPageInfo, {}, 1, page_info(20, 10)}, {1, kGeneric, {}, 1, region}});
        stream.insert(stream.end(), c.tail.begin(), c.tail.end());
        const Decoded d = decode_jbig2(stream);
        EXPECT_EQ(d.page.outcome, Jbig2Outcome::Damaged) << c.name;
        EXPECT_FALSE(d.warnings.empty()) << c.name;
        EXPECT_EQ(d.page.data, first.packed()) << c.name;
    }
}

TEST(Jbig2Limits, DeclaredSizesAreCheckedBeforeAllocating) {
    std::atomic<bool> cancel{true};
    struct Case {
        const char* name;
        Bytes stream;
        std::uint64_t limit;
        const std::atomic<bool>* cancel;
        Jbig2Outcome outcome;
    };
    Bytes symbols;
    put16(symbols, 0);
    for (const int v : kDefaultAt0) symbols.push_back(static_cast<std::uint8_t>(v));
    put32(symbols, 0xFFFFFFFF);
    put32(symbols, 0xFFFFFFFF);
    symbols.insert(symbols.end(), {0x12, 0x34, 0x56});
    Bytes patterns{0, 255, 255};
    put32(patterns, 0xFFFFFFF0);
    // A template-0 generic region of the given size over a few bytes of coded data.
    const auto generic_region = [](std::uint32_t width, std::uint32_t height) {
        Bytes data = region_info(width, height, 0, 0);
        data.insert(data.end(), {0, 3, 0xFF, 0, 0, 0, 0, 0, 0, 0});
        return data;
    };
    const Case cases[] = {
        {"page of 100,000 x 100,000", stream_of({{0, kPageInfo, {}, 1, page_info(100000, 100000)}}), kTestLimit, nullptr,
         Jbig2Outcome::OverLimit},
        {"region of 100,000 x 100,000",
         stream_of({{0, kPageInfo, {}, 1, page_info(10, 10)}, {1, kText, {}, 1, region_info(100000, 100000, 0, 0)}}),
         kTestLimit, nullptr, Jbig2Outcome::OverLimit},
        // Within the byte limit, yet billions of pixels to decode: refused by the pixel ceiling.
        {"page of 65,535 x 65,535", stream_of({{0, kPageInfo, {}, 1, page_info(65535, 65535)}}), kTestLimit, nullptr,
         Jbig2Outcome::OverLimit},
        {"generic region of 65,535 x 65,535",
         stream_of({{0, kPageInfo, {}, 1, page_info(10, 10)},
                    {1, kGeneric, {}, 1, generic_region(65535, 65535)}}),
         kTestLimit, nullptr, Jbig2Outcome::OverLimit},
        {"region within the limit, cancelled",
         stream_of({{0, kPageInfo, {}, 1, page_info(10, 10)},
                    {1, kGeneric, {}, 1, generic_region(20000, 20000)}}),
         kTestLimit, &cancel, Jbig2Outcome::Cancelled},
        {"symbol dictionary of 2^32 - 1 symbols", stream_of({{0, kPageInfo, {}, 1, page_info(10, 10)}, {1, kSymbols, {}, 1, symbols}}),
         1 << 20, nullptr, Jbig2Outcome::OverLimit},
        {"pattern dictionary of 2^32 - 16 patterns", stream_of({{0, kPageInfo, {}, 1, page_info(10, 10)}, {1, kPatterns, {}, 1, patterns}}),
         1 << 20, nullptr, Jbig2Outcome::OverLimit},
        // Found by fuzzing: a Huffman-coded height class whose symbols have width 0, so its collective
        // bitmap takes no bytes yet has billions of rows to pass over.
        {"collective bitmap of width 0",
         Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2B,
               0x84, 0x84, 0x84, 0x84, 0xFF, 0xAC, 0x00, 0x00, 0x30, 0x7E, 0x89, 0xF9, 0xFF, 0xAC, 0x00, 0x00, 0x30,
               0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
         1 << 12, nullptr, Jbig2Outcome::OverLimit},
    };
    for (const auto& c : cases) {
        const Decoded d = decode_jbig2(c.stream, {}, c.limit, c.cancel);
        EXPECT_EQ(d.page.outcome, c.outcome) << c.name << ": " << d.page.message;
        EXPECT_TRUE(d.page.data.empty()) << c.name;
    }
}

// A template-0 generic region whose every row repeats the blank one above it, each coded by one
// typical-prediction decision: quick to decode, yet every pixel of it counts as decoded.
Bytes blank_predicted_region(std::uint32_t width, std::uint32_t height) {
    Bytes data = region_info(width, height, 0, 0);
    data.push_back(8);
    for (const int v : kDefaultAt0) data.push_back(static_cast<std::uint8_t>(v));
    MqEncoder e;
    Contexts cx(1 << 16);
    for (std::uint32_t y = 0; y < height; ++y) cx.encode(e, 0x9B25, y == 0 ? 1 : 0);
    const Bytes coded = e.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// Every region is under the pixel ceiling, but the pixels of all of them together are bounded.
TEST(Jbig2Limits, PixelsDecodedByAllRegionsTogetherAreBounded) {
    // 16,383 x 16,384 takes the whole bound: one step per pixel and one per row.
    static_assert(std::uint64_t{16384} * 16384 == jbig2::kMaxDecodeWork);
    const Bytes whole_bound = blank_predicted_region(16383, 16384);
    const Bytes tenth_gigapixel = blank_predicted_region(10000, 10000);
    Bytes refinement = region_info(64, 64, 0, 0);
    refinement.insert(refinement.end(), {1, 0, 0});
    struct Case {
        const char* name;
        std::vector<Bytes> regions;
        std::uint8_t last_type;
        Jbig2Outcome outcome;
    };
    const Case cases[] = {
        {"one region taking the whole bound", {whole_bound}, kGeneric, Jbig2Outcome::Complete},
        {"three regions of 100 million pixels", {tenth_gigapixel, tenth_gigapixel, tenth_gigapixel}, kGeneric,
         Jbig2Outcome::OverLimit},
        {"a refinement after the whole bound", {whole_bound, refinement}, kRefinement, Jbig2Outcome::OverLimit},
    };
    for (const auto& c : cases) {
        std::vector<SegmentSpec> segments{{0, kPageInfo, {}, 1, page_info(100, 100)}};
        for (std::size_t i = 0; i < c.regions.size(); ++i)
            segments.push_back({static_cast<std::uint32_t>(i + 1), i + 1 == c.regions.size() ? c.last_type : kGeneric, {}, 1,
                                c.regions[i]});
        const Decoded d = decode_jbig2(stream_of(segments));
        EXPECT_EQ(d.page.outcome, c.outcome) << c.name << ": " << d.page.message;
    }
}

// Decodes that share their work take it from one share; a region that cannot fit what is left
// fails before any of it is decoded, and only a decode stopped by its own bound says so.
TEST(Jbig2Limits, DecodesSharingTheirWorkTakeItFromOneShare) {
    const Bytes tenth_gigapixel = blank_predicted_region(10000, 10000);  // 100,010,000 steps
    const auto stream_of_regions = [&](int regions) {
        std::vector<SegmentSpec> segments{{0, kPageInfo, {}, 1, page_info(100, 100)}};
        for (int i = 1; i <= regions; ++i) segments.push_back({static_cast<std::uint32_t>(i), kGeneric, {}, 1, tenth_gigapixel});
        return stream_of(segments);
    };
    const std::uint64_t bound = jbig2_work_bound(kTestLimit);
    Jbig2WorkShare share{bound};
    const auto decode = [&](const Bytes& stream, Jbig2WorkShare* with) {
        const std::uint64_t before = jbig2_work_on_this_thread();
        const Jbig2Page page = jbig2_decode(stream, {}, Jbig2Options{kTestLimit, nullptr, {}, with});
        return std::pair{page.outcome, jbig2_work_on_this_thread() - before};
    };
    const Bytes one = stream_of_regions(1);
    EXPECT_EQ(decode(one, &share), std::pair(Jbig2Outcome::Complete, std::uint64_t{100'010'000}));
    EXPECT_EQ(decode(one, &share).first, Jbig2Outcome::Complete);
    EXPECT_EQ(share.left, bound - 200'020'000);
    EXPECT_FALSE(share.own_bound_reached);
    // Less than a region is left: it fails without decoding a row, though alone it fits.
    EXPECT_EQ(decode(one, &share), std::pair(Jbig2Outcome::OverLimit, std::uint64_t{0}));
    EXPECT_FALSE(share.own_bound_reached);
    EXPECT_EQ(decode(one, nullptr).first, Jbig2Outcome::Complete);
    // Three regions reach the bound of a decode that had all of it: the third is not decoded.
    Jbig2WorkShare whole{bound};
    EXPECT_EQ(decode(stream_of_regions(3), &whole), std::pair(Jbig2Outcome::OverLimit, std::uint64_t{200'020'000}));
    EXPECT_TRUE(whole.own_bound_reached);
}

TEST(Jbig2Limits, AStreamWithoutPageInformationHasNoPage) {
    const Decoded d = decode_jbig2(stream_of({{0, kEndOfPage, {}, 1, {}}}));
    EXPECT_EQ(d.page.outcome, Jbig2Outcome::NoPage);
    EXPECT_TRUE(d.page.data.empty());
}

// A complete prefix code assigns every bit string: the code lengths meet Kraft's equality.
TEST(Jbig2Huffman, StandardTablesAreCompletePrefixCodes) {
    for (int n = 1; n <= 15; ++n) {
        double sum = 0;
        for (const auto& line : jbig2::standard_table(n).lines())
            if (line.prefix_length > 0) sum += 1.0 / static_cast<double>(1ULL << line.prefix_length);
        EXPECT_DOUBLE_EQ(sum, 1.0) << "table B." << n;
    }
}

TEST(Jbig2Huffman, StandardTablesDecodeTheirRanges) {
    struct Case {
        int table;
        const char* bits;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {1, "00101", 5},                                     // 0 + 4 bits
        {1, "10" "00000011", 19},                            // 16 + 3
        {2, "111111", std::nullopt},                         // out of band
        {3, "11111111" "00000000000000000000000000000101", -262},  // lower range: -257 - 5
        {3, "11111110" "00000011", -253},
        {6, "00" "0000101", 5},
        {11, "0", 1},
        {14, "100", -2},
        {15, "0", 0},
        {15, "1111110" "00000000000000000000000000000001", -26},
    };
    for (const auto& c : cases) {
        Bytes data;
        unsigned count = 0;
        for (const char* b = c.bits; *b; ++b, ++count) {
            if (count % 8 == 0) data.push_back(0);
            if (*b == '1') data.back() |= static_cast<std::uint8_t>(0x80 >> (count % 8));
        }
        jbig2::BitReader reader(data);
        EXPECT_EQ(jbig2::standard_table(c.table).decode(reader), c.value) << "B." << c.table << " " << c.bits;
    }
}

}  // namespace
}  // namespace weft::test
