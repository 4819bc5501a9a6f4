#pragma once
// The shell's asset interface: the embedded web assets by exact URL path. The shell's asset table
// implements it; the application context keeps it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The body of the entry whose key is exactly `key`, decompressed for this read; nothing when the
  // table has no such entry.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  // Every key with its stored (compressed) body.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const = 0;
};

}  // namespace tw
