#include "fonts/face_identity.hpp"

#include <bit>
#include <cstring>
#include <span>

namespace weft {
namespace {

constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87ULL, kPrime2 = 0xc2b2ae3d27d4eb4fULL, kPrime3 = 0x165667b19e3779f9ULL;

std::uint64_t mixed(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ h >> 33;
}

// Two lanes that take each word in differently, finished apart.
struct Hash128 {
    std::uint64_t first, second;
    explicit Hash128(std::uint64_t seed) : first(seed ^ kPrime1), second(seed ^ kPrime2) {}
    void add(std::uint64_t word) {
        first = std::rotl(first ^ (word * kPrime2), 31) * kPrime1;
        second = std::rotl(second + word * kPrime3, 27) * kPrime2 + kPrime1;
    }
    void add(std::span<const std::uint8_t> bytes) {
        std::size_t at = 0;
        for (; at + 8 <= bytes.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, 8);
            add(word);
        }
        std::uint64_t rest = 0;
        std::memcpy(&rest, bytes.data() + at, bytes.size() - at);
        add(rest);
        add(bytes.size());
    }
    FaceIdentity finished() const { return {mixed(first), mixed(second ^ std::rotl(first, 17))}; }
};

}  // namespace

FaceIdentity face_identity(const FontBytes& bytes, int face_index) {
    // The seed tells a file's stamp from bytes that happen to spell it.
    Hash128 hash(bytes.file ? 1 : 2);
    hash.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(face_index)));
    if (const FontFile* file = bytes.file.get()) {
        const FileStamp& stamp = file->stamp();
        for (const std::uint64_t word : {stamp.device, stamp.inode, stamp.size, static_cast<std::uint64_t>(stamp.changed_seconds),
                                         static_cast<std::uint64_t>(stamp.changed_nanoseconds)})
            hash.add(word);
    } else {
        hash.add(bytes.data);
    }
    return hash.finished();
}

}  // namespace weft
