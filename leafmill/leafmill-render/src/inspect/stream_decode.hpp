#pragma once
// Decoding a stream of either back end through the reader's filter chain, under an output limit.
#include <cstdint>
#include <optional>

#include "inspect/object_source.hpp"

namespace leafmill::inspect {

inline constexpr std::uint64_t kMaxXfaDecodeBytes = 16'777'216;
inline constexpr std::uint64_t kMaxJavaScriptDecodeBytes = 262'144;

// The decoded content, or nothing when the filters cannot be run or the output would pass
// `limit` (passing it is a failure, never a cut). A filter that meets damaged data gives what it
// decoded before it. References in /Filter and /DecodeParms are followed through `source`.
std::optional<Bytes> decode_compat_stream(const ObjectSource& source, const CompatStream& stream, std::uint64_t limit);

}  // namespace leafmill::inspect
