#pragma once
// Unicode character properties and case mapping over UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the code point at `offset` and moves `offset` past it. Ill-formed UTF-8 reads as U+FFFD,
// one per maximal subpart of an ill-formed sequence. `offset` must be below `text.size()`.
char32_t next_code_point(std::string_view text, std::size_t& offset);

// Appends the UTF-8 form of a code point; a surrogate or a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_white_space(char32_t code_point);  // White_Space property
bool is_alphabetic(char32_t code_point);   // Alphabetic property

// Unicode general categories; the values equal ICU's UCharCategory.
enum class GeneralCategory : std::uint8_t {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Me, Mc, Nd, Nl, No, Zs, Zl, Zp,
  Cc, Cf, Co, Cs, Pd, Ps, Pe, Pc, Po, Sm, Sc, Sk, So, Pi, Pf,
};
GeneralCategory general_category(char32_t code_point);

// The text without White_Space characters at either end (a view into `text`).
std::string_view trim_white_space(std::string_view text);

// Full lower-case mapping of each code point on its own (no context: "Σ" stays "σ" at a word's
// end, "İ" becomes "i̇"), root locale. Ill-formed UTF-8 comes out as U+FFFD.
void append_lower_full(std::string& out, char32_t code_point);
std::string lower_full(std::string_view text);

}  // namespace tw
