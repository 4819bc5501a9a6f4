#pragma once
// Glyph names to Unicode by the rules of the Adobe Glyph List Specification, and the standard
// encodings of simple fonts as glyph names.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace weft {

// The Unicode text (UTF-8) of a glyph name: the part from the first period on is dropped, the
// rest is split at underscores and each component is mapped through the Adobe Glyph List or as
// "uniXXXX..." (groups of four upper-case hexadecimal digits) or "uXXXX" to "uXXXXXX". Nothing
// when no component maps.
std::optional<std::string> glyph_name_to_unicode(std::string_view name);

// The Unicode text of a Dingbats glyph name ("a1" ... "a191"), which the Adobe Glyph List leaves out.
std::optional<std::string> dingbat_name_to_unicode(std::string_view name);

enum class BaseEncoding { Standard, WinAnsi, MacRoman, MacExpert };

// The glyph name that a code has in a base encoding; empty for unused codes.
std::string_view encoding_glyph_name(BaseEncoding encoding, unsigned code);
std::optional<BaseEncoding> base_encoding_named(std::string_view name);

}  // namespace weft
