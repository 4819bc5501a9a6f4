#include "paint/words.hpp"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace weft {
namespace {

// Blocks from this size on are mapped: the system hands them over clear.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;
// A mapped block starts on a huge page and asks for huge pages: each small page touched for the
// first time costs a fault, which under virtualisation costs more than drawing on it (a page's
// pixels took 15-20 ms to first touch in small pages, under 1 ms in huge ones).
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The length mapped for a block: whole huge pages when that adds at most an eighth (a page of
// 1.9 MB takes one), else the block's own length, its last part in small pages.
std::size_t mapped_length(std::size_t bytes) {
    const std::size_t rest = bytes % kHugePage;
    if (rest != 0 && kHugePage - rest <= bytes / 8 && bytes <= SIZE_MAX - kHugePage) return bytes - rest + kHugePage;
    return bytes;
}

}  // namespace

void* clear_memory(std::size_t bytes) {
    if (bytes < kMappedBytes) {
        if (void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1)) return memory;
        throw std::bad_alloc();
    }
    const std::size_t length = mapped_length(bytes);
    if (length > SIZE_MAX - kHugePage) throw std::bad_alloc();
    // Mapped a huge page longer, then cut to start on a huge page boundary.
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (const std::size_t after = start + kHugePage - aligned; after > 0) ::munmap(reinterpret_cast<void*>(aligned + length), after);
    auto* memory = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the block is the same, in small pages.
    ::madvise(memory, length, MADV_HUGEPAGE);
    return memory;
}

void release_memory(void* memory, std::size_t bytes) noexcept {
    if (bytes < kMappedBytes) std::free(memory);
    else ::munmap(memory, mapped_length(bytes));
}

}  // namespace weft
