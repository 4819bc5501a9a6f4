#pragma once
// The hash behind the asset table's index, shared by the build-time packer and the lookup. The index
// is a two-level perfect hash: the key's bucket gives a seed, and the seeded hash gives the key's slot,
// so a lookup is one index computation and one key comparison.
#include <cstdint>
#include <string_view>

namespace tw {

inline std::uint64_t asset_key_hash(std::string_view key, std::uint32_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9E3779B97F4A7C15ULL);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // Final mix, so that low bits depend on every byte.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace tw
