#include "core/encoding.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tw {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';
constexpr unsigned char kNotInAlphabet = 0xFF;

constexpr std::array<unsigned char, 256> standard_decode_table() {
  std::array<unsigned char, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t value = 0; value < kStandardAlphabet.size(); ++value)
    table[static_cast<unsigned char>(kStandardAlphabet[value])] = static_cast<unsigned char>(value);
  return table;
}
constexpr std::array<unsigned char, 256> kDecodeTable = standard_decode_table();

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::string encode_base64(std::span<const unsigned char> bytes, std::string_view alphabet, bool padded) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 3; ++i) word = word << 8 | (i < taken ? bytes[at + i] : 0u);
    const std::size_t symbols = taken + 1;
    for (std::size_t i = 0; i < symbols; ++i) out += alphabet[(word >> (18 - 6 * i)) & 0x3F];
    if (padded) out.append(4 - symbols, kPad);
  }
  return out;
}

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  // With a fixed built-in digest only an allocation inside OpenSSL can fail; like any failed
  // allocation that ends the process rather than yield a wrong digest.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::fputs("SHA-256 digest failed\n", stderr);
    std::abort();
  }
  return digest;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string base64url_nopad(std::span<const unsigned char> bytes) {
  return encode_base64(bytes, kUrlAlphabet, false);
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  return encode_base64(bytes, kStandardAlphabet, true);
}

// Checks run in this order, so each input gets exactly one text:
// 1. When one byte is left over after the last whole group of four and it is neither in the
//    alphabet nor "=", it is the invalid symbol, whatever precedes it: "QQ==\n" names the line
//    break, not the "=" that would otherwise open a group.
// 2. Every group before the final one (the last 1 to 4 bytes) must be four alphabet symbols; the
//    first other byte, "=" included, is the invalid symbol.
// 3. In the final group, "=" in its first or second place is an invalid symbol, and so is a symbol
//    after "=" (then the first "=" is named); a byte outside the alphabet is one too.
// 4. A final group of a single symbol is an invalid length (the length of the whole text).
// 5. Symbols and "=" of the final group must add up to four, else the padding is invalid.
// 6. The bits of the last symbol that do not reach a decoded byte must be zero.
Result<std::vector<unsigned char>> base64_decode_strict(std::string_view text) {
  const std::size_t size = text.size();
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

  if (size % 4 == 1 && byte_at(size - 1) != kPad && kDecodeTable[byte_at(size - 1)] == kNotInAlphabet)
    return fail(invalid_symbol(byte_at(size - 1), size - 1));

  const std::size_t final_group = size - (size % 4 != 0 ? size % 4 : std::min<std::size_t>(size, 4));
  std::vector<unsigned char> out;
  out.reserve(size / 4 * 3);

  for (std::size_t group = 0; group < final_group; group += 4) {
    std::uint32_t word = 0;
    for (std::size_t i = group; i < group + 4; ++i) {
      const unsigned char value = kDecodeTable[byte_at(i)];
      if (value == kNotInAlphabet) return fail(invalid_symbol(byte_at(i), i));
      word = word << 6 | value;
    }
    out.push_back(static_cast<unsigned char>(word >> 16));
    out.push_back(static_cast<unsigned char>(word >> 8));
    out.push_back(static_cast<unsigned char>(word));
  }

  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::uint32_t word = 0;
  for (std::size_t i = final_group; i < size; ++i) {
    if (byte_at(i) == kPad) {
      if (i - final_group < 2) return fail(invalid_symbol(kPad, i));
      ++pads;
      continue;
    }
    // The "=" seen so far run unbroken up to here, so the first one is `pads` places back.
    if (pads > 0) return fail(invalid_symbol(kPad, i - pads));
    const unsigned char value = kDecodeTable[byte_at(i)];
    if (value == kNotInAlphabet) return fail(invalid_symbol(byte_at(i), i));
    word = word << 6 | value;
    ++symbols;
  }
  if (symbols == 1) return fail(fmt::format("Invalid input length: {}", size));
  if ((symbols + pads) % 4 != 0) return fail("Invalid padding");

  const std::size_t byte_count = symbols * 6 / 8;
  const std::size_t unused_bits = symbols * 6 - byte_count * 8;
  if ((word & ((1u << unused_bits) - 1)) != 0) {
    const std::size_t last = final_group + symbols - 1;
    return fail(fmt::format("Invalid last symbol {}, offset {}.", byte_at(last), last));
  }
  word >>= unused_bits;
  for (std::size_t k = byte_count; k > 0; --k) out.push_back(static_cast<unsigned char>(word >> (8 * (k - 1))));
  return out;
}

}  // namespace tw
