#pragma once
// JBIG2 decoding of the embedded form PDF uses: a stream of segments, after the segments of an
// optional globals stream, into one page bitmap.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

struct Jbig2Options {
    std::uint64_t limit = 0;                      // bytes any bitmap, and all kept data together, may use
    const std::atomic<bool>* cancel = nullptr;    // polled inside region loops
    std::function<void(std::string_view)> warn;   // told about damage that decoding survived
};

enum class Jbig2Outcome {
    Complete,
    Damaged,    // a damaged segment ended decoding; the page holds what was decoded before it
    OverLimit,  // refused: the data needs more than the limit
    Cancelled,
    NoPage,     // no page information segment
};

struct Jbig2Page {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes data;  // rows of ceil(width / 8) bytes, 1 = black; empty unless Complete or Damaged
    Jbig2Outcome outcome = Jbig2Outcome::Complete;
    std::string message;  // what ended decoding early
};

Jbig2Page jbig2_decode(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> globals,
                       const Jbig2Options& options);

}  // namespace weft
