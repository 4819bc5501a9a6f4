#pragma once
// A small JBIG2 encoder for tests: the MQ coder, integer coding, generic and refinement region
// coding and segment framing, written from the coding side so decoded pixels can be compared
// with the bitmaps that went in.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "weft-stream-codecs/step_result.hpp"

namespace weft::test {

// A test bitmap: one string per row, '#' black.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // one per pixel, row by row

    static Picture from_rows(const std::vector<std::string>& rows) {
        Picture p{static_cast<std::uint32_t>(rows.empty() ? 0 : rows[0].size()), static_cast<std::uint32_t>(rows.size()), {}};
        for (const auto& row : rows)
            for (const char c : row) p.pixels.push_back(c == '#' ? 1 : 0);
        return p;
    }
    static Picture blank(std::uint32_t width, std::uint32_t height) {
        return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 0)};
    }
    int at(std::int64_t x, std::int64_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
    }
    void put(std::int64_t x, std::int64_t y, int v) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v);
    }
    // Rows packed MSB first, as the decoder hands them out.
    Bytes packed() const {
        const std::size_t stride = (width + 7) / 8;
        Bytes out(stride * height, 0);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                if (at(x, y)) out[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        return out;
    }
};

// A deterministic picture with some structure: a frame, a disc and noise.
inline Picture sample_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Picture p = Picture::blank(width, height);
    std::uint32_t state = seed * 2654435761U + 1;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            state = state * 1103515245U + 12345U;
            const int dx = static_cast<int>(x) - static_cast<int>(width / 2);
            const int dy = static_cast<int>(y) - static_cast<int>(height / 3);
            const bool disc = dx * dx + dy * dy < static_cast<int>(width * width / 16);
            const bool frame = x == 1 || y == 2 || x + 2 == width;
            const bool noise = (state >> 24) < 12;
            p.put(x, y, (disc || frame) != noise ? 1 : 0);
        }
    return p;
}

class MqEncoder {
public:
    MqEncoder() { out_.push_back(0); }
    void encode(std::uint8_t& index, std::uint8_t& mps, int bit);
    Bytes finish();

private:
    void renormalize();
    void byte_out();
    std::uint32_t a_ = 0x8000;
    std::uint32_t c_ = 0;
    int ct_ = 12;
    Bytes out_;
};

struct Contexts {
    std::vector<std::uint8_t> index;
    std::vector<std::uint8_t> mps;
    explicit Contexts(std::size_t n) : index(n, 0), mps(n, 0) {}
    void encode(MqEncoder& e, std::size_t cx, int bit) { e.encode(index[cx], mps[cx], bit); }
};

// IAx and IAID coding.
struct IntEncoder {
    Contexts contexts{512};
    void encode(MqEncoder& e, std::optional<std::int64_t> value);  // nothing: the out-of-band value
};
struct IdEncoder {
    unsigned length;
    Contexts contexts;
    explicit IdEncoder(unsigned n) : length(n), contexts(std::size_t{1} << n) {}
    void encode(MqEncoder& e, std::uint32_t id);
};

// Pixel offsets of each template, most significant context bit first; the adaptive pixels at
// their places in that order.
std::vector<std::pair<int, int>> generic_template(int template_id, const std::array<int, 8>& at);
// Pixels set in `skip` are left out, as halftone grids skip cells outside their region.
void encode_generic(MqEncoder& e, Contexts& cx, const Picture& p, int template_id, const std::array<int, 8>& at,
                    bool typical_prediction, const Picture* skip = nullptr);
// With typical prediction, rows where every pixel the reference predicts is as predicted skip
// those pixels.
void encode_refinement(MqEncoder& e, Contexts& cx, const Picture& p, const Picture& reference, int dx, int dy,
                       int template_id, const std::array<int, 4>& at, bool typical_prediction = false);

// Group 4 coding of a picture (1 = black), ending with an end-of-block code.
Bytes encode_g4(const Picture& p);

struct SegmentSpec {
    std::uint32_t number = 0;
    std::uint8_t type = 0;
    std::vector<std::uint32_t> referred;
    std::uint32_t page = 1;
    Bytes data;
    bool unknown_length = false;
};
void append_segment(Bytes& stream, const SegmentSpec& spec);

// Data of common segments.
Bytes page_info(std::uint32_t width, std::uint32_t height, int default_pixel = 0, std::uint16_t striping = 0);
Bytes region_info(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y, int op = 0);
void put32(Bytes& out, std::uint32_t v);
void put16(Bytes& out, std::uint16_t v);

}  // namespace weft::test
