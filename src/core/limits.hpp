#pragma once
// The limits the program's layers share: one definition each, so the layers cannot drift apart.
#include <cstddef>
#include <cstdint>

namespace tw {

// The most one body held whole in memory may take: a fetched answer, a byte range for the page, a
// file the page receives in one reply.
inline constexpr std::uint64_t kMaxBodyInMemoryBytes = std::uint64_t{64} << 20;

// The stack of a thread the program starts itself (std::thread cannot choose one).
inline constexpr std::size_t kThreadStackBytes = std::size_t{2} << 20;
// The stack of a thread that reads documents (folder scans, imports, the start-up context), whose
// parsers recurse deeper.
inline constexpr std::size_t kDocumentThreadStackBytes = std::size_t{8} << 20;

}  // namespace tw
