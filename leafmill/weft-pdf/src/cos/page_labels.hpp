#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace weft {

// Page-label numbers in the letter style (a..z, aa..zz, ...) and the lower-case roman style.
// Absent when the text would be longer than min(limit, 1024) bytes.
std::optional<std::string> page_label_letters(std::uint64_t number, std::uint64_t limit);
std::optional<std::string> page_label_roman(std::uint64_t number, std::uint64_t limit);

}  // namespace weft
