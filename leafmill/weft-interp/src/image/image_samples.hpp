#pragma once
// The samples an image filter produces, before colour.
#include <cstdint>
#include <memory>
#include <optional>

#include "cos/object.hpp"

namespace weft {

// Samples decoded as their rows are asked for, so that they are never held whole.
class SampleRowSource {
public:
    virtual ~SampleRowSource() = default;
    // Row `index`, asked for top to bottom (the same row or a later one each time); valid until
    // the next call. Rows past damage are zero.
    virtual const std::uint8_t* row(std::uint32_t index) = 0;
};

struct ImageSamples {
    std::uint32_t width = 0, height = 0;
    int components = 1;
    int bits = 8;  // per component
    Bytes data;    // rows of ceil(width * components * bits / 8) bytes
    // JPEG 2000: an alpha channel (8 bits, one per pixel, same size), and the codestream's own
    // colour (when the image dictionary names none).
    Bytes alpha;
    Bytes icc_profile;
    bool damaged = false;  // the data ended early or was damaged; the rows before it are kept
    std::shared_ptr<SampleRowSource> rows;  // when set, `data` is empty and rows come from here

    std::uint64_t row_bytes() const { return (std::uint64_t{width} * static_cast<std::uint64_t>(components) * static_cast<std::uint64_t>(bits) + 7) / 8; }
    // Row `index`, from `data` or `rows` (then in order, top to bottom).
    const std::uint8_t* row(std::uint32_t index) const { return rows ? rows->row(index) : data.data() + index * row_bytes(); }
};

}  // namespace weft
