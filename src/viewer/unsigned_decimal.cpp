/*
 * Reads a whole text as a decimal number after at most one leading plus: "+7" gives 7, while "-7",
 * "7 " and a lone "+" give nothing.
 */
#include "viewer/unsigned_decimal.hpp"

#include <algorithm>
#include <charconv>

namespace tw::viewer {

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551616 is all digits but one past the largest 64-bit value, so from_chars
  // reports it as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tw::viewer
