// A failed allocation is not an error the program can handle: it says how much it asked for and
// ends at once. The nothrow forms still answer null, so decoders can refuse oversized input; and
// inside answer_allocation_failure (a whole-file read, a document being opened) the failure throws
// std::bad_alloc, which that command answers as an error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/allocation_failure.hpp"

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
  char line[80];
  int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
  if (n > 0) (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(n));
  std::abort();
}

[[noreturn]] void refuse(std::size_t size) {
  if (tw::allocation_failure_throws()) throw std::bad_alloc();
  allocation_failed(size);
}

void* allocate(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) refuse(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  void* p = nullptr;
  std::size_t a = static_cast<std::size_t>(align);
  if (a < sizeof(void*)) a = sizeof(void*);
  if (::posix_memalign(&p, a, size ? size : 1) != 0) refuse(size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
