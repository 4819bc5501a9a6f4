#include "core/freed_memory.hpp"

#include <malloc.h>

#include <atomic>

#include "core/runtime.hpp"

namespace tw {

void freed_in_bulk(std::size_t bytes) {
  static std::atomic<bool> due{false};
  if (bytes < kBulkFreedBytes || due.exchange(true)) return;
  spawn_blocking([] {
    // Cleared first: memory freed while this runs asks for another pass.
    due = false;
    malloc_trim(0);
  });
}

}  // namespace tw
