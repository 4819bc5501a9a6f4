#pragma once
// Byte-level text encodings shared by the service client, scope ids, device id and PKCE.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tw {

// Every byte except ASCII letters, digits and - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

std::array<unsigned char, 32> sha256(std::string_view data);

// Two lower-case hexadecimal digits per byte, first byte first.
std::string hex_lower(std::span<const unsigned char> bytes);

// RFC 4648 URL-safe alphabet, no "=" padding.
std::string base64url_nopad(std::span<const unsigned char> bytes);

// RFC 4648 standard alphabet, "=" padded.
std::string base64_encode(std::span<const unsigned char> bytes);

// Standard alphabet with canonical "=" padding; refuses white space and non-zero trailing bits.
// Errors: "Invalid symbol B, offset I.", "Invalid last symbol B, offset I.",
// "Invalid input length: N", "Invalid padding".
Result<std::vector<unsigned char>> base64_decode_strict(std::string_view text);

}  // namespace tw
