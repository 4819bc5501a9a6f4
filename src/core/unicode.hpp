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

// The text without the code points for which `drop` holds at either end (a view into `text`).
std::string_view trim_code_points(std::string_view text, bool (*drop)(char32_t));
// The text without White_Space characters at either end (a view into `text`).
std::string_view trim_white_space(std::string_view text);

// Full lower-case mapping of each code point on its own (no context: "Σ" stays "σ" at a word's
// end, "İ" becomes "i̇"), root locale. Ill-formed UTF-8 comes out as U+FFFD.
void append_lower_full(std::string& out, char32_t code_point);
std::string lower_full(std::string_view text);

// Full upper-case mapping of each code point on its own, root locale ("ß" becomes "SS").
void append_upper_full(std::string& out, char32_t code_point);
std::string upper_full(std::string_view text);

// Length of the longest prefix of `text` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view text);
bool is_valid_utf8(std::string_view text);
// Whether the bytes after the well-formed prefix are only the start of one character cut short.
bool ends_inside_character(std::string_view text);
// The largest character boundary of well-formed `text` at or below `limit` bytes.
std::size_t utf8_boundary_at_or_below(std::string_view text, std::size_t limit);
// The first `count` characters (code points) of well-formed `text`; the whole text when it is shorter.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace tw
