#include "shell/name_index.hpp"

#include <algorithm>
#include <cstring>

namespace tw {

NameIndex::Words NameIndex::pack(std::string_view name) {
  Words w{};
  std::memcpy(w.data(), name.data(), name.size());
  return w;
}

NameIndex::NameIndex(std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() >= kMinLength && names[i].size() <= kMaxLength)
      entries_.push_back({pack(names[i]), static_cast<int>(i)});
  }
  std::stable_sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
    return names[a.position].size() < names[b.position].size();
  });
  std::size_t e = 0;
  for (std::size_t len = 0; len <= kMaxLength + 1; ++len) {
    while (e < entries_.size() && names[entries_[e].position].size() < len) ++e;
    group_start_[len] = static_cast<std::uint16_t>(e);
  }
}

int NameIndex::find(std::string_view name) const {
  std::size_t len = name.size();
  if (len < kMinLength || len > kMaxLength) return -1;
  Words key = pack(name);
  for (std::size_t i = group_start_[len]; i < group_start_[len + 1]; ++i) {
    const Words& w = entries_[i].words;
    if (((w[0] ^ key[0]) | (w[1] ^ key[1]) | (w[2] ^ key[2]) | (w[3] ^ key[3]) | (w[4] ^ key[4])) == 0)
      return entries_[i].position;
  }
  return -1;
}

}  // namespace tw
