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

// Decoding work that several decodes share, such as those of the images of one page: each may
// take no more than is left (besides its own bound, jbig2_work_bound) and takes what it used.
struct Jbig2WorkShare {
    std::uint64_t left = 0;
    // Set by a decode that stopped at its own bound, not at what was left: decoding the same data
    // again would stop there again. Cleared by the next decode.
    bool own_bound_reached = false;
};

struct Jbig2Options {
    std::uint64_t limit = 0;                      // bytes any bitmap, and all kept data together, may use
    const std::atomic<bool>* cancel = nullptr;    // polled inside region loops
    std::function<void(std::string_view)> warn;   // told about damage that decoding survived
    Jbig2WorkShare* share = nullptr;              // none: the decode's own bound alone
};

// The steps of work one decode under `limit` may take: a pixel decoded (refinement included) is
// one step, a byte composed another.
std::uint64_t jbig2_work_bound(std::uint64_t limit);
// The steps all JBIG2 decodes of the calling thread took so far, for tests to count.
std::uint64_t jbig2_work_on_this_thread();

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
