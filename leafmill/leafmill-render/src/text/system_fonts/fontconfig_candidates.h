#pragma once
// Where no Windows font folder is named: font files that fontconfig offers for a script.
#include <string>
#include <vector>

#include "leafmill/text/system_fonts.h"

namespace leafmill::text {

// Files with a face that covers `test_character` in the script's language (ja, zh-cn, zh-tw,
// ko), best match first for the style (serif for Song, Kai and FangSong, else sans) and weight.
std::vector<std::string> fontconfig_candidates(CjkScript script, CjkStyle style, bool bold, char32_t test_character);

}  // namespace leafmill::text
