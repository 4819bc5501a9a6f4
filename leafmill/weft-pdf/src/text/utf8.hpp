#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "cos/object.hpp"

namespace weft {

// U+FFFD, given in place of what cannot be decoded.
inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8, giving U+FFFD for each maximal invalid subsequence (the Unicode practice).
void decode_utf8(ByteSpan bytes, const std::function<void(char32_t)>& emit);
bool is_valid_utf8(ByteSpan bytes);
void append_utf8(std::string& out, char32_t code_point);
// The bytes as text, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(ByteSpan bytes);
// Decodes UTF-16 code units in either byte order: a surrogate outside a valid pair gives U+FFFD,
// a trailing odd byte is dropped.
void decode_utf16(ByteSpan bytes, bool big_endian, const std::function<void(char32_t)>& emit);

}  // namespace weft
