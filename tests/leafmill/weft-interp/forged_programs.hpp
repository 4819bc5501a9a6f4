#pragma once
// Two font programs brought to one length and each followed by 16 bytes chosen so that a hash of
// two 64-bit lanes, each lane invertible in the word it takes in, ends in the same state for both:
// the first chosen word sets the first lanes apart by every bit, and the second, taken by both
// lanes, then cancels both differences at once. Fonts ignore bytes past their tables, so the two
// still draw as before.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace weft::test {

struct TwoLaneHash {
    static constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87ULL, kPrime2 = 0xc2b2ae3d27d4eb4fULL, kPrime3 = 0x165667b19e3779f9ULL;
    static std::uint64_t inverse(std::uint64_t odd) {
        std::uint64_t x = odd;  // right in 3 bits; each step doubles them
        for (int step = 0; step < 5; ++step) x *= 2 - odd * x;
        return x;
    }
    std::uint64_t first, second;
    // As the hash starts for a program in memory at `face_index`.
    explicit TwoLaneHash(int face_index) : first(2 ^ kPrime1), second(2 ^ kPrime2) { add(static_cast<std::uint64_t>(std::int64_t{face_index})); }
    void add(std::uint64_t word) {
        first = std::rotl(first ^ (word * kPrime2), 31) * kPrime1;
        second = std::rotl(second + word * kPrime3, 27) * kPrime2 + kPrime1;
    }
    // Whole words only.
    void add(const std::string& bytes) {
        for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, 8);
            add(word);
        }
    }
};

inline std::string word_bytes(std::uint64_t word) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &word, 8);
    return bytes;
}

inline std::pair<std::string, std::string> forged_programs(std::string one, std::string other, int face_index) {
    using H = TwoLaneHash;
    const std::size_t length = (std::max(one.size(), other.size()) + 7) / 8 * 8;
    one.resize(length, '\0');
    other.resize(length, '\0');
    H a(face_index), b(face_index);
    a.add(one);
    b.add(other);
    for (std::uint64_t w1 = 0;; ++w1) {
        // One's first lane after w1 is alpha * P1; the other's is made its complement.
        const std::uint64_t alpha = std::rotl(a.first ^ w1 * H::kPrime2, 31);
        const std::uint64_t first_a = alpha * H::kPrime1, first_b = ~first_a;
        const std::uint64_t w1_other = (std::rotr(first_b * H::inverse(H::kPrime1), 31) ^ b.first) * H::inverse(H::kPrime2);
        H next_a = a, next_b = b;
        next_a.add(w1);
        next_b.add(w1_other);
        // With w2 * P2 = x and w2' * P2 = ~x the first lanes meet; the second meet when
        // (second_a - second_b) * P2 / P3 = -2x - 1, which an odd difference allows.
        const std::uint64_t g = (next_a.second - next_b.second) * H::kPrime2 * H::inverse(H::kPrime3);
        if ((g & 1) == 0) continue;
        const std::uint64_t x = (0 - g - 1) >> 1;
        one += word_bytes(w1) + word_bytes(x * H::inverse(H::kPrime2));
        other += word_bytes(w1_other) + word_bytes(~x * H::inverse(H::kPrime2));
        return {one, other};
    }
}

// The state the two-lane hash ends in after the whole words of a program of whole words.
inline std::pair<std::uint64_t, std::uint64_t> two_lane_state(const std::string& program, int face_index) {
    TwoLaneHash hash(face_index);
    hash.add(program);
    return {hash.first, hash.second};
}

}  // namespace weft::test
