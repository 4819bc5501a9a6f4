#pragma once
// How one value becomes report text, and how decoded text is paid for from a byte budget.
#include <cstdint>
#include <optional>
#include <string>

#include "inspect/compat_object.hpp"

namespace leafmill::inspect {

// Without U+0000 at either end.
std::string trim_nul(std::string text);
// Without Unicode White_Space at either end.
std::string trim_white_space(std::string text);
// Without any character that is U+0000 or White_Space at either end (the two mixed).
std::string trim_nul_and_white_space(std::string text);

// A name's bytes as lossy UTF-8, a string's as a PDF text string; then NULs and after them white
// space trimmed at both ends. Possibly empty; nothing for other types.
std::optional<std::string> decode_text_value(const CompatObject& value);

// Raw length checked against the budget before decoding; the larger of raw and decoded length
// charged; no text when either does not fit (the raw length charged when only the decoded one
// does not). Untrimmed.
std::optional<std::string> budgeted_name_text(ByteSpan bytes, std::uint64_t& budget);
std::optional<std::string> budgeted_string_text(ByteSpan bytes, std::uint64_t& budget);

inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace leafmill::inspect
