#pragma once
// The modified Huffman run-length codes shared by the CCITT decoders (and by tests that encode).
#include <cstdint>
#include <span>

namespace weft::ccitt {

struct RunCode {
    std::uint16_t run;
    const char* bits;  // the code, most significant bit first
};

// Terminating (0..63) and make-up (64..1728) codes of each colour, then the make-up codes both share.
std::span<const RunCode> white_codes();
std::span<const RunCode> black_codes();
std::span<const RunCode> shared_makeup_codes();

}  // namespace weft::ccitt
