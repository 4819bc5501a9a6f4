#pragma once
// One indirect object ("N G obj ...") at a byte offset, with the extent of its stream data.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "cos/object.hpp"

namespace weft {

struct IndirectObject {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    PdfObject object;
};

// Gives the length an indirect /Length refers to, or nothing; negative values count as nothing.
using LengthResolver = std::function<std::optional<std::int64_t>(std::uint32_t number, std::uint16_t generation)>;

// Offsets of every delimited "endstream" keyword of a file, found once on first need. Safe to
// share between threads: one builds it, the others wait.
class EndstreamIndex {
public:
    const std::vector<std::uint64_t>& offsets(ByteSpan file) const;
    std::optional<std::uint64_t> first_at_or_after(ByteSpan file, std::uint64_t offset) const;

private:
    mutable std::once_flag built_;
    mutable std::vector<std::uint64_t> offsets_;
};

bool is_endstream_keyword_at(ByteSpan data, std::uint64_t offset);
std::vector<std::uint64_t> find_endstream_keywords(ByteSpan data);
// Whether the bytes after a declared stream end look like the end of that stream.
bool stream_length_is_plausible(ByteSpan data, std::uint64_t end);

// `shared` (may be null) holds the same bytes as `data`; with it, streams point into it,
// without it they get a copy of their own data. `endstream` may be null.
PdfResult<IndirectObject> parse_indirect_object(ByteSpan data, const SharedBuffer& shared, std::uint64_t offset,
                                                const LengthResolver& resolve_length, const EndstreamIndex* endstream);

}  // namespace weft
