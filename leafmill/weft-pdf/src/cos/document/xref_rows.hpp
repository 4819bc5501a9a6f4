#pragma once
// Decoding one entry of a cross-reference table line or stream row.
#include <cstdint>
#include <optional>

#include "cos/document/xref.hpp"

namespace weft {

struct StreamRow {
    std::uint64_t type = 1;
    std::uint64_t field2 = 0;
    std::uint64_t field3 = 0;
};

// Reads the row at `pos`; the caller makes sure it lies inside `data`.
StreamRow read_stream_row(ByteSpan data, std::uint64_t pos, const std::uint64_t (&widths)[3]);
// The entry a row gives, or nothing (an in-use row at offset 0, a type above 2).
std::optional<XrefEntry> stream_row_entry(const StreamRow& row);
// The generation token of a classic line: unsigned 32-bit, limited to 65535, 0 when it does not parse.
std::uint16_t table_generation(ByteSpan token);

}  // namespace weft
