#pragma once
// Where a failed allocation is answered with an error instead of ending the process: a command that
// reads a whole file or opens a document asks for memory in proportion to its input, and a file too
// big for this machine must not take the program down with it.
#include <new>

#include "core/result.hpp"

namespace tw {

inline constexpr const char* kOutOfMemory = "out of memory";

// Whether a failed allocation on this thread throws std::bad_alloc (the allocation guard asks);
// true only inside answer_allocation_failure.
bool allocation_failure_throws() noexcept;

// While one lives, a failed allocation on this thread throws std::bad_alloc; scopes may nest.
class AllocationFailureThrows {
 public:
  AllocationFailureThrows() noexcept;
  ~AllocationFailureThrows();
  AllocationFailureThrows(const AllocationFailureThrows&) = delete;
  AllocationFailureThrows& operator=(const AllocationFailureThrows&) = delete;
};

// `work()`'s result, or `failed()`'s when an allocation in it fails.
template <class Work, class Failed>
auto answer_allocation_failure(Work&& work, Failed&& failed) -> decltype(work()) {
  try {
    const AllocationFailureThrows scope;
    return work();
  } catch (const std::bad_alloc&) {
    return failed();
  }
}

// `work()`'s result (a Result or Status), or "out of memory" when an allocation in it fails.
template <class Work>
auto answer_allocation_failure(Work&& work) -> decltype(work()) {
  return answer_allocation_failure(work, [] { return fail(kOutOfMemory); });
}

}  // namespace tw
