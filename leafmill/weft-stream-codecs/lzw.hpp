#pragma once
#include <cstdint>
#include <span>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

// LZW codes (MSB first, 9 to 12 bits) into bytes, at most `limit` of them. A non-zero
// `early_change` switches to a wider code one code earlier.
StepResult lzw_decode(std::span<const std::uint8_t> input, std::uint64_t limit, std::int64_t early_change);

}  // namespace weft
