#pragma once
#include <cstdint>

#include "cos/object.hpp"

namespace weft {

// Hexadecimal digit pairs (white space skipped, ">" ends) into at most `limit` bytes.
StepResult ascii_hex_decode(ByteSpan input, std::uint64_t limit);

}  // namespace weft
