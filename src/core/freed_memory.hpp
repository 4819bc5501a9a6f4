#pragma once
// Gives memory freed in bulk back to the system. Large replies and events are built and dropped on
// many threads, each allocating from an arena of its own, and the allocator keeps what was freed
// inside an arena's heap for that arena: without this the host's memory only grows with the threads
// that ever held a large value, however little it holds now.
#include <cstddef>

namespace tw {

// What a value let go of must have held for its memory to be given back.
inline constexpr std::size_t kBulkFreedBytes = std::size_t{4} << 20;

// Called once `bytes` were let go of: from kBulkFreedBytes on, the free memory of every arena is
// handed back on a blocking-pool job (one at a time: calls while one is due add nothing).
void freed_in_bulk(std::size_t bytes);

}  // namespace tw
