#pragma once
#include <cstdint>

#include "cos/object.hpp"

namespace weft {

// Raw DEFLATE into at most `limit` bytes; partial output on corrupt or cut-off data.
StepResult flate_decode(ByteSpan input, std::uint64_t limit);
// A FlateDecode step: handles the zlib framing itself, then inflates the raw data.
StepResult flate_decode_step(ByteSpan input, std::uint64_t limit);

}  // namespace weft
