/*
 * Turns bytes stored as differences from neighbouring samples or bytes back into the real values.
 * apply_predictor passes predictor 1 through, has check_params turn the parameters into a
 * Geometry, then hands the bytes to undo_tiff or undo_png. The TIFF path works in place on samples
 * and cannot fail; the PNG path builds a second buffer, because each input row has a tag byte in
 * front that the output lacks. Both go left to right and top to bottom, since a value is rebuilt
 * from ones already restored.
 */
#include "weft-stream-codecs/predictor.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace weft {
namespace {

// Sizes derived once from checked parameters. Both byte counts round up: 10 columns of 3 colours
// at 4 bits give 30 samples, 15 row bytes and 2 bytes per pixel.
struct Geometry {
    std::uint64_t bytes_per_pixel = 0;
    std::uint64_t row_bytes = 0;
    std::uint64_t samples_per_row = 0;
};

std::uint64_t ceil_div8(std::uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

// Checks the parameters in their fixed order; the message of the first bad one, or the geometry.
std::variant<std::string, Geometry> check_params(const PredictorParams& p) {
    // 10 to 15 are all accepted alike, because each PNG row names its own filter in its tag.
    if (p.predictor != 2 && (p.predictor < 10 || p.predictor > 15)) return fmt::format("invalid Predictor {}", p.predictor);
    const auto bpc = p.bits_per_component;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return fmt::format("invalid BitsPerComponent {}", bpc);
    if (p.colors < 1 || p.colors > 255) return fmt::format("invalid Colors {}", p.colors);
    if (p.columns < 1) return fmt::format("invalid Columns {}", p.columns);
    std::uint64_t samples = 0;
    std::uint64_t bits = 0;
    // Columns has no upper bound of its own, so both products are checked; a wrapped one would
    // give a row size far too small.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(p.columns), static_cast<std::uint64_t>(p.colors), &samples) ||
        __builtin_mul_overflow(samples, static_cast<std::uint64_t>(bpc), &bits))
        return fmt::format("Columns {} too large", p.columns);
    // Cannot overflow: at most 16 * 255 = 4080 bits.
    const auto pixel_bits = static_cast<std::uint64_t>(bpc * p.colors);
    return Geometry{ceil_div8(pixel_bits), ceil_div8(bits), samples};
}

// Samples are packed from the high bits down, and 16-bit ones have the high byte first. At 4 bits,
// sample 3 starts at bit 12, so it is the low half of byte 1 with a shift of 0.
unsigned read_sample(const std::uint8_t* row, std::uint64_t k, unsigned bpc) {
    if (bpc == 8) return row[k];
    if (bpc == 16) return (static_cast<unsigned>(row[2 * k]) << 8) | row[2 * k + 1];
    const std::uint64_t bit = k * bpc;
    const unsigned shift = 8 - bpc - static_cast<unsigned>(bit % 8);
    return (row[bit / 8] >> shift) & ((1U << bpc) - 1);
}

// The counterpart of read_sample; below 8 bits it must keep the neighbours that share the byte,
// hence the mask.
void write_sample(std::uint8_t* row, std::uint64_t k, unsigned bpc, unsigned value) {
    if (bpc == 8) {
        row[k] = static_cast<std::uint8_t>(value);
    } else if (bpc == 16) {
        row[2 * k] = static_cast<std::uint8_t>(value >> 8);
        row[2 * k + 1] = static_cast<std::uint8_t>(value);
    } else {
        const std::uint64_t bit = k * bpc;
        const unsigned shift = 8 - bpc - static_cast<unsigned>(bit % 8);
        const unsigned mask = ((1U << bpc) - 1) << shift;
        auto& byte = row[bit / 8];
        byte = static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
    }
}

Bytes undo_tiff(const PredictorParams& p, const Geometry& g, Bytes data) {
    const auto bpc = static_cast<unsigned>(p.bits_per_component);
    const auto colors = static_cast<std::uint64_t>(p.colors);
    // Sums wrap at the sample width: at 4 bits, 9 + 10 = 19 becomes 3.
    const unsigned modulus_mask = bpc == 16 ? 0xFFFFU : (1U << bpc) - 1;
    for (std::uint64_t start = 0; start < data.size(); start += g.row_bytes) {
        const std::uint64_t r = std::min<std::uint64_t>(g.row_bytes, data.size() - start);
        std::uint8_t* row = data.data() + start;
        // Leaves out the padding bits at a row's end and the samples a short last row lacks. With
        // 10 one-bit samples in 2 bytes, 10 of the 16 bits are handled.
        const std::uint64_t handled = std::min(g.samples_per_row, r * 8 / bpc);
        // The first pixel has no left neighbour and stays as stored. Going upward matters, as
        // sample k - colors must already be restored.
        for (std::uint64_t k = colors; k < handled; ++k)
            write_sample(row, k, bpc, (read_sample(row, k, bpc) + read_sample(row, k - colors, bpc)) & modulus_mask);
        // Compares with what is left instead of adding first, so a huge row size cannot wrap start
        // around.
        if (g.row_bytes >= data.size() - start) break;
    }
    return data;
}

// Picks whichever of left, above and above-left is nearest to a + b - c, ties going in that order.
// For 10, 20 and 12 the distances are 8, 2 and 6, so it gives 20.
std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// One row of `length` bytes unfiltered by its tag (0 to 4) into `row`, the row `above` it already
// unfiltered (zeros for the first). Each tag has a loop of its own, so that no byte asks which.
void unfilter_row(std::uint8_t tag, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* row, std::uint64_t length,
                  std::uint64_t bpp) {
    // Bytes before the first whole pixel count as zero. The lambda reads from row, so it sees
    // values the loop has just restored.
    const auto left = [&](std::uint64_t j) { return j >= bpp ? int{row[j - bpp]} : 0; };
    const auto above_left = [&](std::uint64_t j) { return j >= bpp ? int{above[j - bpp]} : 0; };
    const auto each = [&](auto predicted) {
        // The cast keeps the sum modulo 256: 250 + 10 gives 4.
        for (std::uint64_t j = 0; j < length; ++j) row[j] = static_cast<std::uint8_t>(in[j] + predicted(j));
    };
    switch (tag) {
        case 1: return each([&](std::uint64_t j) { return left(j); });
        case 2: return each([&](std::uint64_t j) { return int{above[j]}; });
        // The average is taken in int, so 200 and 100 give 150 without wrapping first.
        case 3: return each([&](std::uint64_t j) { return (left(j) + above[j]) / 2; });
        case 4: return each([&](std::uint64_t j) { return int{paeth(left(j), above[j], above_left(j))}; });
        default: return each([](std::uint64_t) { return 0; });
    }
}

StepResult undo_png(const Geometry& g, const Bytes& data, const std::string& filter) {
    Bytes out;
    // Room for every row from the start: rows written in place never move the ones above them.
    out.reserve(data.size());
    // Stands in for the row above the first. Capped at the data size, so a huge Columns with
    // little data allocates little.
    const Bytes zeros(std::min<std::uint64_t>(data.size(), g.row_bytes), 0);
    const std::uint64_t stride = g.row_bytes + 1;
    for (std::uint64_t start = 0; start < data.size(); start += stride) {
        const std::uint8_t tag = data[start];
        if (tag > 4) return step_corrupt(std::move(out), fmt::format("invalid PNG filter type {}", tag), filter);
        // Zero when the data ends right after a tag; that row then adds nothing and is no error.
        const std::uint64_t r = std::min<std::uint64_t>(g.row_bytes, data.size() - start - 1);
        // Every row but the last is whole, so the row above starts a whole row back.
        const std::size_t row_begin = out.size();
        out.resize(row_begin + r);
        std::uint8_t* row = out.data() + row_begin;
        unfilter_row(tag, data.data() + start + 1, row_begin == 0 ? zeros.data() : row - g.row_bytes, row, r, g.bytes_per_pixel);
        if (stride >= data.size() - start) break;
    }
    return step_ok(std::move(out));
}

}  // namespace

StepResult apply_predictor(const PredictorParams& params, Bytes data, const std::string& filter) {
    if (params.predictor == 1) return step_ok(std::move(data));
    const auto checked = check_params(params);
    // Bad parameters are reported with no partial output, as no row has been touched yet.
    if (const auto* message = std::get_if<std::string>(&checked)) return step_corrupt({}, *message, filter);
    const auto& geometry = std::get<Geometry>(checked);
    if (params.predictor == 2) return step_ok(undo_tiff(params, geometry, std::move(data)));
    return undo_png(geometry, data, filter);
}

}  // namespace weft
