#pragma once
// Finding object headers in raw bytes, without the cross-reference data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cos/document/xref.hpp"

namespace weft {

struct ScannedHeader {
    std::uint64_t offset = 0;
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    std::uint64_t end = 0;  // just after "obj"
};

// The first position at or after `start` where `needle` lies wholly before min(end, size).
std::optional<std::uint64_t> find_bytes(ByteSpan data, std::string_view needle, std::uint64_t start, std::uint64_t end);
// The generation of the header of object `number` at `offset` (white space and comments allowed
// before it, 128 bytes at most), or nothing.
std::optional<std::uint16_t> object_header_at(ByteSpan data, std::uint32_t number, std::uint64_t offset);
// The header of `number` at `offset`, or failing that at `offset` plus the header position.
std::optional<std::uint16_t> object_header_near(ByteSpan data, std::uint32_t number, std::uint64_t offset,
                                                std::uint64_t header_offset);
std::vector<ScannedHeader> scan_object_headers(ByteSpan data);
// The positions a search for object `n` would try: "n " (n written without leading zeros) at the
// start of the data or after white space, followed by a generation and "obj". By number, ascending.
std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> index_header_positions(ByteSpan data);

inline constexpr std::size_t kMaxGenerationReports = 256;

// Compares an in-use entry's generation with the header at its offset; appends a warning on
// disagreement. False once the report limit is reached: the caller stops checking.
bool check_entry_generation(ByteSpan data, std::uint64_t header_offset, std::uint32_t number, const XrefEntry& entry,
                            std::unordered_set<std::uint32_t>& reported, std::vector<std::string>& warnings);
std::uint16_t reference_generation(const XrefIndex& index, ByteSpan file, std::uint32_t number);

}  // namespace weft
