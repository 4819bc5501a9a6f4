#pragma once
// Finds a command by name without hashing or allocating: the length selects a group, then the name is
// compared with each member of the group as five 64-bit words.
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
  using Words = std::array<std::uint64_t, 5>;
  struct Entry {
    Words words;
    int position;
  };
  static Words pack(std::string_view name);

  std::vector<Entry> entries_;  // sorted by length
  std::array<std::uint16_t, kMaxLength + 2> group_start_{};
};

}  // namespace tw
