#pragma once
// The embedded web assets: one record per file of frontend/, keyed by URL path, the body stored
// Brotli-compressed in read-only data and decompressed on each read (nothing is cached). The table
// is generated at build time (tw_asset_pack) with a perfect-hash index for exact-key lookup.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context/asset_provider.hpp"

namespace tw {

// As stored: four 64-bit words.
struct AssetRecord {
  const char* key;
  std::uint64_t key_size;
  const std::uint8_t* value;
  std::uint64_t value_size;
};

struct AssetTable {
  std::span<const AssetRecord> records;
  std::span<const std::uint32_t> seeds;  // per bucket of the index
  std::span<const std::uint32_t> slots;  // record number + 1, 0 for an empty slot
};

// The assets of frontend/, embedded into the program.
const AssetTable& embedded_assets();

// The record whose key is exactly `key`.
const AssetRecord* find_asset(const AssetTable& table, std::string_view key);
// Its body, decompressed for this read.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key);

// How many bodies have been decompressed in this process (nothing is decompressed at start).
std::uint64_t asset_decompressions();

// The page the shell serves for a request path of the application's own address: the path itself,
// then with ".html", then with "/index.html", then the start page "/index.html".
struct AssetResponse {
  std::string key;  // the entry that answered
  std::string mime_type;
  std::string body;
};
std::optional<AssetResponse> serve_app_asset(const AssetTable& table, std::string_view path);

// Content type by file extension.
std::string_view mime_type_for(std::string_view path);

// The table behind the shell's asset interface.
class EmbeddedAssetProvider : public AssetProvider {
 public:
  explicit EmbeddedAssetProvider(const AssetTable& table) : table_(table) {}
  std::optional<std::string> get(std::string_view key) const override { return read_asset(table_, key); }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const override;

 private:
  const AssetTable& table_;
};

}  // namespace tw
