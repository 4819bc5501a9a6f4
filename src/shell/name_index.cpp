/*
 * Sorts a fixed list of names into buckets once, so that a lookup compares only a few candidates.
 * The constructor takes one length at a time, picks its pivot byte and appends the packed names
 * class by class, which makes each bucket a contiguous run. find() must derive the bucket with the
 * same pivot, classes and packing.
 */
#include "shell/name_index.hpp"

#include <algorithm>
#include <cstring>
#include <set>

namespace tw {
namespace {

// The byte position whose values split `names` (all of one length) into the most distinct groups.
std::size_t best_pivot(const std::vector<std::string_view>& names, std::size_t length) {
  // Ties keep the earliest position: for "get_a" and "set_a" position 0 wins with two distinct
  // values.
  std::size_t best = 0, best_distinct = 0;
  for (std::size_t p = 0; p < length; ++p) {
    std::set<unsigned char> distinct;
    for (auto n : names) distinct.insert(static_cast<unsigned char>(n[p]));
    if (distinct.size() > best_distinct) {
      best = p;
      best_distinct = distinct.size();
    }
  }
  return best;
}

}  // namespace

NameIndex::Words NameIndex::pack(std::string_view name) {
  // Unused bytes stay zero, so names of equal length can be compared as whole words. The name must
  // fit in Words.
  Words w{};
  std::memcpy(w.data(), name.data(), name.size());
  return w;
}

std::size_t NameIndex::byte_class(unsigned char c) {
  if (c >= 'a' && c <= 'z') return 1 + (c - 'a');
  if (c >= '0' && c <= '9') return 27 + (c - '0');
  if (c == '_') return 37;
  return 0;
}

NameIndex::NameIndex(std::span<const std::string_view> names) {
  bucket_start_.assign((kMaxLength + 1) * kClasses + 1, 0);
  for (std::size_t length = 0; length <= kMaxLength; ++length) {
    std::vector<std::size_t> group;
    // Names outside 2 to 34 bytes are left out, so find() answers -1 for them.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i].size() == length && length >= kMinLength) group.push_back(i);
    std::vector<std::string_view> group_names;
    for (std::size_t i : group) group_names.push_back(names[i]);
    std::size_t pivot = group.empty() ? 0 : best_pivot(group_names, length);
    pivot_[length] = static_cast<std::uint8_t>(pivot);
    for (std::size_t cls = 0; cls < kClasses; ++cls) {
      // Written for empty buckets too, since each start is also the end of the bucket before it.
      bucket_start_[length * kClasses + cls] = static_cast<std::uint16_t>(words_.size());
      for (std::size_t i : group) {
        if (byte_class(static_cast<unsigned char>(names[i][pivot])) != cls) continue;
        words_.push_back(pack(names[i]));
        positions_.push_back(static_cast<int>(i));
      }
    }
  }
  bucket_start_.back() = static_cast<std::uint16_t>(words_.size());
}

int NameIndex::find(std::string_view name) const {
  std::size_t length = name.size();
  if (length < kMinLength || length > kMaxLength) return -1;
  // Length 5 with pivot byte 'c' gives 5 * 38 + 3 = 193.
  std::size_t bucket = length * kClasses + byte_class(static_cast<unsigned char>(name[pivot_[length]]));
  std::size_t begin = bucket_start_[bucket], end = bucket_start_[bucket + 1];
  if (begin == end) return -1;
  Words key = pack(name);
  // Rounded up: 9 bytes take 2 words.
  std::size_t words = (length + 7) / 8;
  for (std::size_t i = begin; i < end; ++i) {
    const Words& w = words_[i];
    std::uint64_t diff = 0;
    for (std::size_t k = 0; k < words; ++k) diff |= w[k] ^ key[k];
    if (diff == 0) return positions_[i];
  }
  return -1;
}

}  // namespace tw
