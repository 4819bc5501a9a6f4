#pragma once
// Finds a command by name without hashing or allocating: the length selects a group, the byte at one
// position chosen per group (the one that best tells its names apart) selects a bucket of a name or
// two, and each candidate is compared as 64-bit words.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tw {

class NameIndex {
 public:
  static constexpr std::size_t kMinLength = 2;
  static constexpr std::size_t kMaxLength = 34;

  explicit NameIndex(std::span<const std::string_view> names);

  // Position of `name` in the list given at construction, or -1.
  int find(std::string_view name) const;

 private:
  static constexpr std::size_t kWords = (kMaxLength + 7) / 8;
  using Words = std::array<std::uint64_t, kWords>;
  static Words pack(std::string_view name);

  // Names are snake_case ASCII: a byte maps to one of these classes, 0 for any other byte.
  static constexpr std::size_t kClasses = 1 + 26 + 10 + 1;
  static std::size_t byte_class(unsigned char c);

  // Candidates of a bucket are [bucket_start_[b], bucket_start_[b + 1]) in the parallel arrays below,
  // with b = length * kClasses + class of the byte at pivot_[length].
  std::array<std::uint8_t, kMaxLength + 1> pivot_{};
  std::vector<std::uint16_t> bucket_start_;
  std::vector<Words> words_;
  std::vector<int> positions_;
};

}  // namespace tw
