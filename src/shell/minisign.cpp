/*
 * Reads minisign key and signature texts into fixed-size fields and checks a signature over some
 * data with libsodium. minisign_verify_base64 runs the whole chain: it decodes both files from
 * base64, parses them, verifies, and only then hands out the trusted comment. Each stage reports
 * failure through its Result or Status, and the next starts only on success. The parsers check
 * form alone; no cryptography happens before minisign_verify.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "core/encoding.hpp"

namespace tw {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The views point into text, which must outlive them. A closing newline adds no empty last line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // Without a newline, end + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The exact length check lets callers copy from fixed offsets without checking bounds again.
Result<std::vector<std::uint8_t>> decode(std::string_view b64, std::size_t size, const char* what) {
  auto bytes = base64_decode_strict(b64);
  if (!bytes) return fail(std::string("invalid ") + what + ": " + bytes.error());
  if (bytes->size() != size) return fail(std::string("invalid ") + what + ": wrong length");
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

bool sodium_ready() {
  // sodium_init() answers 1 when the library is already initialised, so only a negative value is a
  // failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  auto lines = lines_of(text);
  // With blank lines gone, the key is the last line whether or not a comment precedes it.
  std::erase_if(lines, [](std::string_view l) { return l.empty(); });
  if (lines.empty() || lines.size() > 2) return fail("invalid public key: expected a comment and a key line");
  if (lines.size() == 2 && !lines[0].starts_with("untrusted comment:"))
    return fail("invalid public key: missing the untrusted comment");
  // 42 bytes: 2 of algorithm, 8 of key id, 32 of public key.
  auto bytes = decode(lines.back(), 42, "public key");
  if (!bytes) return fail(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("invalid public key: unsupported algorithm");
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  // Blank lines are dropped at the end only, because the four lines are read by position.
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
    return fail("invalid signature: expected four lines with untrusted and trusted comments");
  // 74 bytes: 2 of algorithm, 8 of key id, 64 of signature.
  auto sig = decode(lines[1], 74, "signature");
  if (!sig) return fail(sig.error());
  MinisignSignature out;
  // "ED" marks a signature over the hash of the data, "Ed" one over the data itself.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else if (!((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return fail("invalid signature: unsupported algorithm");
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode(lines[3], 64, "global signature");
  if (!global) return fail(global.error());
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

Status minisign_verify(const MinisignKey& key, const MinisignSignature& signature, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return fail("cannot initialise libsodium");
  if (key.key_id != signature.key_id) return fail("the signature was made with another key");
  // Declared outside the branch because message may point into it until the check below.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const std::uint8_t* message = data.data();
  std::size_t message_size = data.size();
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.public_key.data()) != 0)
    return fail("signature verification failed");
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so a comment taken from another signature fails here.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.public_key.data()) != 0)
    return fail("trusted comment verification failed");
  return {};
}

Result<std::string> minisign_verify_base64(std::string_view key_base64, std::string_view signature_base64,
                                           std::span<const std::uint8_t> data) {
  auto key_file = base64_decode_strict(key_base64);
  if (!key_file) return fail("invalid public key: " + key_file.error());
  auto sig_file = base64_decode_strict(signature_base64);
  if (!sig_file) return fail("invalid signature: " + sig_file.error());
  auto key = parse_minisign_key(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
  if (!key) return fail(key.error());
  auto sig = parse_minisign_signature(std::string_view(reinterpret_cast<const char*>(sig_file->data()), sig_file->size()));
  if (!sig) return fail(sig.error());
  if (auto verified = minisign_verify(*key, *sig, data); !verified) return fail(verified.error());
  return std::move(sig->trusted_comment);
}

}  // namespace tw
