/*
 * Builds small JBIG2 streams from pictures and decodes them back to a page. one_region_stream
 * frames the bytes of generic_region_data between page information and end of page, and
 * decode_jbig2 runs the decoder over a stream while gathering what it warns about. The flag byte
 * and the coded bitmap of a region come from the same arguments, so they describe the same coding.
 */
#pragma once
// Shared by the JBIG2 tests: decoding with collected warnings, and the segments most tests need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jbig2_encoder.hpp"
#include "weft-stream-codecs/jbig2.hpp"

namespace weft::test {

inline constexpr std::uint64_t kTestLimit = 1 << 30;
inline constexpr std::uint8_t kPageInfo = 48, kEndOfPage = 49, kGeneric = 38, kIntermediateGeneric = 36,
                              kRefinement = 42, kSymbols = 0, kText = 6, kPatterns = 16, kHalftone = 22,
                              kEndOfStripe = 50;

struct Decoded {
    Jbig2Page page;
    std::vector<std::string> warnings;
};

inline Decoded decode_jbig2(const Bytes& stream, const Bytes& globals = {}, std::uint64_t limit = kTestLimit,
                            const std::atomic<bool>* cancel = nullptr) {
    Decoded d;
    // The callback writes into the local `d` while decoding runs, and copies each warning because
    // a string_view owns no text.
    Jbig2Options options{limit, cancel, [&](std::string_view w) { d.warnings.emplace_back(w); }};
    d.page = jbig2_decode(stream, globals, options);
    return d;
}

// Generic region data: region information, flags, adaptive pixels, then the coded bitmap.
inline Bytes generic_region_data(const Picture& p, std::uint32_t x, std::uint32_t y, int op, int template_id,
                                 const std::array<int, 8>& at, bool typical, bool mmr) {
    Bytes data = region_info(p.width, p.height, x, y, op);
    // Bit 0 is MMR, bits 1 and 2 the template, bit 3 typical prediction: template 2 with typical
    // prediction gives 4 | 8 = 12.
    data.push_back(static_cast<std::uint8_t>((mmr ? 1 : 0) | template_id << 1 | (typical ? 8 : 0)));
    if (mmr) {
        const Bytes coded = encode_g4(p);
        data.insert(data.end(), coded.begin(), coded.end());
        return data;
    }
    // Template 0 has four x, y pairs, the others one. Negative offsets go out as two's complement,
    // so -1 becomes 0xFF.
    for (int i = 0; i < (template_id == 0 ? 8 : 2); ++i) data.push_back(static_cast<std::uint8_t>(at[static_cast<std::size_t>(i)]));
    MqEncoder e;
    // Sized for the 16-pixel context of template 0; the other templates need fewer entries.
    Contexts cx(1 << 16);
    encode_generic(e, cx, p, template_id, at, typical);
    const Bytes coded = e.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

inline constexpr std::array<int, 8> kDefaultAt0{3, -1, -3, -1, 2, -2, -2, -2};
// Only the first pair is written for a template other than 0; the zeros just fill the array.
inline constexpr std::array<int, 8> kDefaultAt1{3, -1, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<int, 8> kDefaultAt2{2, -1, 0, 0, 0, 0, 0, 0};

// Page information, one generic region at (0, 0) covering the page, end of page.
inline Bytes one_region_stream(const Picture& p, int template_id, const std::array<int, 8>& at, bool typical, bool mmr) {
    Bytes stream;
    append_segment(stream, {0, kPageInfo, {}, 1, page_info(p.width, p.height)});
    append_segment(stream, {1, kGeneric, {}, 1, generic_region_data(p, 0, 0, 0, template_id, at, typical, mmr)});
    append_segment(stream, {2, kEndOfPage, {}, 1, {}});
    return stream;
}

// A picture whose rows repeat in places, so typical prediction has rows to skip.
inline Picture picture_with_repeats(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Picture p = sample_picture(width, height, seed);
    // Top to bottom matters, since each copy takes the row above as it now stands: row 0 is
    // blanked, row 1 copies it, then rows 3, 8, 13 and so on repeat their predecessor.
    for (std::uint32_t y = 0; y < height; ++y)
        if (y % 5 == 3 || y < 2)
            for (std::uint32_t x = 0; x < width; ++x) p.put(x, y, y == 0 ? 0 : p.at(x, y - 1));
    return p;
}

}  // namespace weft::test
