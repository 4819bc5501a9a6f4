#pragma once
// Byte buffers for passwords, digests and keys: every allocation is overwritten with zeros over
// its whole capacity before it is released, also when a vector grows.
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include <openssl/crypto.h>

namespace weft {

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) {
        OPENSSL_cleanse(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const { return true; }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecureBytes secure_copy(std::span<const std::uint8_t> bytes) { return SecureBytes(bytes.begin(), bytes.end()); }

}  // namespace weft
