/*
 * Decodes a set of equal-sized patterns, then paints a region by picking one of them for each cell
 * of a grid that may be tilted. The dictionary comes first, as one wide bitmap cut into pieces,
 * and its result is handed to the region decoder. That one gathers a number per cell from
 * successive bit planes and composes the pattern with that index at the cell's position. Both read
 * their pixels through decode_plane, so the rest of the code is the same for arithmetic and MMR
 * data.
 */
#include "weft-stream-codecs/jbig2_halftone.hpp"

#include <optional>

#include "weft-stream-codecs/jbig2_generic.hpp"
#include "weft-stream-codecs/jbig2_text.hpp"

namespace weft::jbig2 {

namespace {

constexpr std::uint64_t kPatternOverhead = 64;

// A whole bitmap from arithmetic or MMR data; `offset` moves past what MMR used.
void decode_plane(Context& context, std::span<const std::uint8_t> data, bool mmr, std::optional<ArithDecoder>& arith,
                  ArithContexts& contexts, const GenericParams& params, Bitmap& out, std::size_t& offset) {
    // Each MMR plane begins where the one before ended. The min keeps the subspan call valid if
    // offset lies past the end, giving an empty span. The template, adaptive pixels and skip mask
    // in params play no part here.
    if (mmr) {
        offset += decode_generic_mmr(context, data.subspan(std::min(offset, data.size())), out);
        return;
    }
    // Created for the first plane only and kept by the caller. Arithmetic planes run on in one
    // stream, so a new decoder per plane would start again at the first byte.
    if (!arith) arith.emplace(data);
    decode_generic(context, *arith, contexts, params, out);
}

}  // namespace

PatternDictionary decode_pattern_dictionary(Context& context, std::span<const std::uint8_t> data) {
    ByteReader reader(data);
    const std::uint32_t flags = reader.u8();
    const std::uint32_t width = reader.u8();
    const std::uint32_t height = reader.u8();
    // Widened before adding, so a stored 0xFFFFFFFF gives 4294967296 patterns instead of wrapping
    // to 0.
    const std::uint64_t count = std::uint64_t{reader.u32()} + 1;
    if (width == 0 || height == 0) fail("pattern dictionary has empty patterns");
    context.keep(count * kPatternOverhead);
    const int template_id = static_cast<int>((flags >> 1) & 3);
    // The patterns lie side by side: with width 8, pattern 3 starts at column 24. The first
    // adaptive pixel looks width columns left, at the same spot in the neighbouring pattern.
    Bitmap collective = make_bitmap(context, count * width, height);
    GenericParams params{template_id, false, {static_cast<std::int16_t>(-static_cast<int>(width)), 0, -3, -1, 2, -2, -2, -2},
                         nullptr};
    if (template_id != 0) params.at = {static_cast<std::int16_t>(-static_cast<int>(width)), 0, 0, 0, 0, 0, 0, 0};
    ArithContexts contexts;
    std::optional<ArithDecoder> arith;
    std::size_t offset = 0;
    decode_plane(context, reader.rest(), flags & 1, arith, contexts, params, collective, offset);
    PatternDictionary result;
    for (std::uint64_t i = 0; i < count; ++i) {
        Bitmap pattern = sub_bitmap(context, collective, static_cast<std::int64_t>(i * width), 0, width, height);
        context.keep(pattern.bits.size());
        result.patterns.push_back(std::move(pattern));
    }
    return result;
}

void decode_halftone_region(Context& context, std::span<const std::uint8_t> data, const PatternDictionary& patterns,
                            Bitmap& region) {
    ByteReader reader(data);
    const std::uint32_t flags = reader.u8();
    const std::uint64_t grid_width = reader.u32();
    const std::uint64_t grid_height = reader.u32();
    const std::int64_t grid_x = reader.i32();
    const std::int64_t grid_y = reader.i32();
    const std::int64_t step_x = reader.u16();
    const std::int64_t step_y = reader.u16();
    const bool mmr = flags & 1;
    const int template_id = static_cast<int>((flags >> 1) & 3);
    const bool enable_skip = (flags >> 3) & 1;
    // Operator values 5 to 7 are treated as 4.
    const auto op = static_cast<ComposeOp>(std::min<std::uint32_t>((flags >> 4) & 7, 4));
    const int default_pixel = (flags >> 7) & 1;
    if (default_pixel) std::fill(region.bits.begin(), region.bits.end(), 0xFF);
    if (patterns.patterns.empty()) fail("halftone region has no patterns");
    // One size serves for all, since the dictionary cuts every pattern to the same width and
    // height.
    const std::int64_t pw = patterns.patterns[0].width;
    const std::int64_t ph = patterns.patterns[0].height;

    // Positions carry 8 fraction bits. A step_x of 1152 is 4.5 pixels, so with grid_x and m at 0,
    // cells 1, 2 and 3 land at x 4, 9 and 13. The shift rounds down for negative positions too. A
    // nonzero step_y tilts the grid.
    auto cell_x = [&](std::int64_t m, std::int64_t n) { return (grid_x + m * step_y + n * step_x) >> 8; };
    auto cell_y = [&](std::int64_t m, std::int64_t n) { return (grid_y + m * step_x - n * step_y) >> 8; };

    std::optional<Bitmap> skip;
    if (enable_skip) {
        skip = make_bitmap(context, grid_width, grid_height);
        for (std::uint32_t m = 0; m < grid_height; ++m) {
            context.tick(grid_width + 1);
            for (std::uint32_t n = 0; n < grid_width; ++n) {
                const std::int64_t x = cell_x(m, n);
                const std::int64_t y = cell_y(m, n);
                // Marks cells whose pattern would fall wholly outside the region. Arithmetic
                // planes carry no bits for them, so their number stays 0 and drawing them later
                // changes nothing.
                if (x + pw <= 0 || x >= region.width || y + ph <= 0 || y >= region.height) skip->set(n, m, 1);
            }
        }
    }

    const unsigned planes = code_length_for(patterns.patterns.size());
    Bitmap previous = make_bitmap(context, grid_width, grid_height);
    context.check_size(grid_width * grid_height * 4);
    std::vector<std::uint32_t> gray(static_cast<std::size_t>(grid_width * grid_height), 0);
    GenericParams params{template_id, false, {static_cast<std::int16_t>(template_id <= 1 ? 3 : 2), -1, -3, -1, 2, -2, -2, -2},
                         skip ? &*skip : nullptr};
    ArithContexts contexts;
    std::optional<ArithDecoder> arith;
    std::size_t offset = 0;
    const auto coded = reader.rest();
    for (unsigned j = planes; j-- > 0;) {
        // Gray-coded bit planes, most significant first.
        Bitmap plane = make_bitmap(context, grid_width, grid_height);
        decode_plane(context, coded, mmr, arith, contexts, params, plane, offset);
        // Undoes the Gray code: each plane is XORed with the decoded plane above it. Coded bits 1,
        // 1, 1 become 1, 0, 1, so the cell's number is 5. The first plane meets an empty bitmap
        // and stays as it is.
        for (std::size_t i = 0; i < plane.bits.size(); ++i) plane.bits[i] ^= previous.bits[i];
        for (std::uint32_t m = 0; m < grid_height; ++m)
            for (std::uint32_t n = 0; n < grid_width; ++n)
                gray[m * grid_width + n] |= static_cast<std::uint32_t>(plane.pixel(n, m)) << j;
        previous = std::move(plane);
    }
    bool clamped = false;
    for (std::uint32_t m = 0; m < grid_height; ++m) {
        context.tick(grid_width + 1);
        for (std::uint32_t n = 0; n < grid_width; ++n) {
            std::uint32_t value = gray[m * grid_width + n];
            // The planes can spell numbers beyond the last pattern: with five patterns, a 6 draws
            // pattern 4. The warning waits until after the loops so that it is given once per
            // region.
            if (value >= patterns.patterns.size()) {
                value = static_cast<std::uint32_t>(patterns.patterns.size() - 1);
                clamped = true;
            }
            context.tick(static_cast<std::uint64_t>(ph) * (pw / 8 + 1));
            compose(region, patterns.patterns[value], cell_x(m, n), cell_y(m, n), op);
        }
    }
    if (clamped && context.warn) context.warn("halftone region uses patterns that do not exist");
}

}  // namespace weft::jbig2
