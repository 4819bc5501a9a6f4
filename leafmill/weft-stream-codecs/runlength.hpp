#pragma once
#include <cstdint>
#include <span>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

// Run-length data (length byte, then a literal run or one repeated byte; 128 ends) into at most
// `limit` bytes.
StepResult run_length_decode(std::span<const std::uint8_t> input, std::uint64_t limit);

}  // namespace weft
