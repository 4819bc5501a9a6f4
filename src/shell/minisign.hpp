#pragma once
// Verifying minisign signatures (Ed25519; prehashed with BLAKE2b-512 or legacy) with libsodium. The
// key and signature files are parsed here; the updater receives each file as base64 text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a `.pub` file ("untrusted comment: …" line, then the key line), or the key line alone.
Result<MinisignKey> parse_minisign_key(std::string_view text);
// The text of a `.minisig` file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the key id, the signature over the data (or its BLAKE2b-512 hash) and the global signature
// over the signature and the trusted comment.
Status minisign_verify(const MinisignKey& key, const MinisignSignature& signature, std::span<const std::uint8_t> data);

// Both given as base64 of the whole file, as the update configuration and manifest carry them. Answers
// the verified trusted comment.
Result<std::string> minisign_verify_base64(std::string_view key_base64, std::string_view signature_base64,
                              std::span<const std::uint8_t> data);

}  // namespace tw
