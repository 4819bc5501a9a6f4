/*
 * Turns the raw fields of stream rows, and the generation token of table lines, into values that
 * fit an entry, clamping large numbers instead of wrapping them.
 */
#include "cos/document/xref_rows.hpp"

#include <algorithm>
#include <limits>

#include "cos/parser/lexer.hpp"

namespace weft {

StreamRow read_stream_row(ByteSpan data, std::uint64_t pos, const std::uint64_t (&widths)[3]) {
    // A field of width 0 keeps its default, so a row without a type column is type 1. With widths
    // 1, 2, 1 the bytes 01 01 F4 00 give type 1, field2 500 and field3 0.
    std::uint64_t fields[3] = {1, 0, 0};
    for (int k = 0; k < 3; ++k) {
        if (widths[k] == 0) continue;
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < widths[k]; ++i) value = (value << 8) | data[pos++];
        fields[k] = value;
    }
    return {fields[0], fields[1], fields[2]};
}

std::optional<XrefEntry> stream_row_entry(const StreamRow& row) {
    constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
    const auto gen = static_cast<std::uint16_t>(std::min<std::uint64_t>(row.field3, 65535));
    switch (row.type) {
        case 0: return XrefEntry::free(gen);
        case 1:
            if (row.field2 == 0) return std::nullopt;
            return XrefEntry::in_use(row.field2, gen);
        case 2:
            return XrefEntry::compressed(static_cast<std::uint32_t>(std::min(row.field2, kMax32)),
                                         static_cast<std::uint32_t>(std::min(row.field3, kMax32)));
        default: return std::nullopt;
    }
}

std::uint16_t table_generation(ByteSpan token) {
    const auto value = parse_unsigned_decimal(token);
    // 70000 becomes 65535, while 4294967296 is past 32 bits and becomes 0.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(*value, 65535));
}

}  // namespace weft
