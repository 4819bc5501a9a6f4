#pragma once
#include <cstdint>
#include <optional>

#include "cos/object.hpp"

namespace weft {

// Raw DEFLATE into at most `limit` bytes; partial output on corrupt or cut-off data. `expected`,
// when not 0, is the size the output should have (an image's samples), which is then made without
// a copy; output of another size is still inflated whole.
StepResult flate_decode(ByteSpan input, std::uint64_t limit, std::uint64_t expected = 0);
// A FlateDecode step: handles the zlib framing itself, then inflates the raw data.
StepResult flate_decode_step(ByteSpan input, std::uint64_t limit, std::uint64_t expected = 0);
// How many bytes of `input` its DEFLATE data takes, with the zlib framing when it has one: nothing
// when the data ends first, is damaged, or inflates past `limit` bytes.
std::optional<std::uint64_t> flate_encoded_length(ByteSpan input, std::uint64_t limit);
// Bytes the calling thread has inflated so far, decodes and end searches together: what a test
// counts to see that data is not inflated again.
std::uint64_t bytes_inflated_on_this_thread();

}  // namespace weft
