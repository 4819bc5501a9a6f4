#pragma once
#include <cstdint>
#include <span>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

// ASCII base-85 data ("<~" prefix optional, "~" ends it) into bytes, at most `limit` of them.
StepResult ascii85_decode(std::span<const std::uint8_t> input, std::uint64_t limit);

// The white space of the ASCII filters: NUL, TAB, LF, FF, CR and SPACE.
constexpr bool is_ascii_filter_space(std::uint8_t b) {
    return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32;
}

}  // namespace weft
