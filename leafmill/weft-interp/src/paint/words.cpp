#include "paint/words.hpp"

#include <cstdlib>

#include <sys/mman.h>

namespace weft {
namespace {

// Blocks from this size on are mapped: the system hands them over clear, and in one call with
// every page in place rather than one fault per page when first written.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

}  // namespace

void* clear_memory(std::size_t bytes) {
    if (bytes < kMappedBytes) {
        if (void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1)) return memory;
        throw std::bad_alloc();
    }
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return memory;
}

void release_memory(void* memory, std::size_t bytes) noexcept {
    if (bytes < kMappedBytes) std::free(memory);
    else ::munmap(memory, bytes);
}

}  // namespace weft
