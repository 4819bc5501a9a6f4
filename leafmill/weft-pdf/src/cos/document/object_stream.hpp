#pragma once
// Object streams: decoded once per document, their members parsed one by one on demand.
#include <cstdint>
#include <memory>
#include <vector>

#include "cos/document/document.hpp"

namespace weft {

struct ObjectStreamEntry {
    bool valid = false;
    std::uint32_t number = 0;
    std::uint64_t offset = 0;  // position in `data`
};

struct ObjectStream {
    std::vector<ObjectStreamEntry> entries;  // header order, invalid pairs included
    SharedBuffer data;
};

inline constexpr std::size_t kMaxCachedObjectStreams = 256;
inline constexpr std::uint64_t kMaxObjectStreamWeight = 33'554'432;
inline constexpr std::int64_t kMaxObjectStreamPairs = 1'000'000;

PdfResult<std::shared_ptr<const ObjectStream>> load_object_stream(const PdfDocument& doc, std::uint32_t stream_number);
// Object `number` that the index places at `index` of object stream `stream_number`.
PdfResult<PdfObject> read_compressed_object(const PdfDocument& doc, std::uint32_t number, std::uint32_t stream_number,
                                            std::uint32_t index);
// One decode-parameter value rebuilt from known keys, references resolved.
PdfObject sanitize_decode_parms(const PdfDocument& doc, const PdfObject& value, bool& met_reference);

}  // namespace weft
