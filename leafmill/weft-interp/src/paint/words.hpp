#pragma once
// Word buffers that are written whole before they are read: page pixels, drawing surfaces and
// decoded images. Making room in one writes nothing, so no such buffer is filled twice.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace weft {

// New memory, clear: large blocks are mapped in huge pages where the system has them; the rest
// comes from the heap, cleared. Released with the same size.
void* clear_memory(std::size_t bytes);
void release_memory(void* memory, std::size_t bytes) noexcept;

// Memory for buffers that are written whole: new memory comes clear from `clear_memory`, and
// making room for elements writes nothing, so such a buffer is not cleared a second time.
template <class T>
struct UnclearedAllocator {
    using value_type = T;
    UnclearedAllocator() = default;
    template <class U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return static_cast<T*>(clear_memory(count * sizeof(T))); }
    void deallocate(T* memory, std::size_t count) noexcept { release_memory(memory, count * sizeof(T)); }
    // An element made without a value keeps what the memory held.
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) ::new (static_cast<void*>(at)) U;
        else ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const UnclearedAllocator<U>&) const noexcept { return true; }
};

// Pixel words: `resize` and a count alone leave new words as the memory held them.
using Words = std::vector<std::uint32_t, UnclearedAllocator<std::uint32_t>>;

}  // namespace weft
