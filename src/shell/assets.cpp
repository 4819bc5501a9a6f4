/*
 * Turns a request path into a decompressed web asset with its content type. A path is expanded
 * into candidate keys, each key is looked up through the two-level hash index, and the first
 * record found is decoded into a fresh string. The table is never modified, and the one piece of
 * shared state is a process-wide count of decode attempts.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <atomic>

#include "shell/asset_hash.hpp"

namespace tw {
namespace {

// Relaxed order is enough because no other data is published through this counter.
std::atomic<std::uint64_t> decompressions{0};

std::optional<std::string> decompress(std::span<const std::uint8_t> packed) {
  decompressions.fetch_add(1, std::memory_order_relaxed);
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = packed.size();
  const std::uint8_t* next_in = packed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The buffer grows until the decoder stops asking for room. For 100 packed bytes the first pass
  // offers 656 bytes, and if those fill up the next resize goes to 1312. A truncated stream ends
  // the loop with a request for more input, which counts as failure below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t used = out.size();
    out.resize(std::max<std::size_t>(used * 2, packed.size() * 4 + 256));
    std::size_t available_out = out.size() - used;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Cuts the unwritten tail, so that out.size() is again the exact number of decoded bytes when
    // the next pass computes its write position.
    out.resize(out.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

const AssetRecord* find_asset(const AssetTable& table, std::string_view key) {
  if (table.records.empty()) return nullptr;
  // The mask replaces a modulo, so the number of slots must be a power of two: with 8 slots it
  // keeps the low 3 bits. Seeds may have any size except zero.
  std::uint32_t seed = table.seeds[asset_key_hash(key, 0) % table.seeds.size()];
  std::uint32_t slot = table.slots[asset_key_hash(key, seed) & (table.slots.size() - 1)];
  if (slot == 0) return nullptr;
  const AssetRecord& r = table.records[slot - 1];
  // A key that was never packed can still hash to an occupied slot, so the full comparison
  // decides.
  return std::string_view(r.key, r.key_size) == key ? &r : nullptr;
}

std::optional<std::string> read_asset(const AssetTable& table, std::string_view key) {
  const AssetRecord* r = find_asset(table, key);
  if (!r) return std::nullopt;
  return decompress({r->value, r->value_size});
}

std::uint64_t asset_decompressions() { return decompressions.load(std::memory_order_relaxed); }

std::optional<AssetResponse> serve_app_asset(const AssetTable& table, std::string_view path) {
  std::string request(path.empty() || path == "/" ? "/index.html" : path);
  // "/about" tries "/about", "/about.html", "/about/index.html" and then "/index.html". An unknown
  // "/x.png" therefore gets the start page, typed text/html because the type follows the key that
  // answered.
  for (const std::string& key : {request, request + ".html", request + "/index.html", std::string("/index.html")}) {
    if (!find_asset(table, key)) continue;
    auto body = read_asset(table, key);
    // A record that fails to decode ends the search instead of falling through to the next
    // candidate.
    if (!body) return std::nullopt;
    return AssetResponse{key, std::string(mime_type_for(key)), std::move(*body)};
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"}, {".map", "application/json"},
      {".png", "image/png"},          {".svg", "image/svg+xml"},    {".webp", "image/webp"},
      {".jpg", "image/jpeg"},         {".ico", "image/x-icon"},     {".woff2", "font/woff2"},
      {".woff", "font/woff"},         {".ttf", "font/ttf"},         {".otf", "font/otf"},
      {".mp4", "video/mp4"},          {".wav", "audio/wav"},        {".wasm", "application/wasm"},
      {".txt", "text/plain"},         {".icc", "application/vnd.iccprofile"},
  };
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The comparison is case-sensitive, so "/A.PNG" falls through to the generic binary type.
  for (auto [ext, type] : kTypes)
    if (name.ends_with(ext)) return type;
  return "application/octet-stream";
}

// The values are views of the still compressed bytes, unlike the decoded copy that get() returns.
std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssetProvider::entries() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  for (const auto& r : table_.records) out.emplace_back(std::string_view(r.key, r.key_size), std::span(r.value, r.value_size));
  return out;
}

}  // namespace tw
