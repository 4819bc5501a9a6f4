#pragma once
// The extent of an inline image's data and the names of its abbreviated keys.
#include <cstdint>
#include <optional>
#include <string_view>

#include "cos/object.hpp"

namespace weft {

struct InlineImageEnd {
    std::uint64_t data_end = 0;  // one past the last data byte
    std::uint64_t after_ei = 0;  // just after the "EI" keyword
};

// Where the data that starts at `data_start` ends: by its own length, when "EI" follows it there
// (its computed size when the image is unfiltered, the end its first filter marks when that
// filter marks one), else at the first "EI" that stands alone between white space and is
// followed by content that reads as operators.
std::optional<InlineImageEnd> find_inline_image_end(ByteSpan data, std::uint64_t data_start, const PdfDictionary& dict);

// An inline-image entry under its full or its abbreviated key ("Width" or "W").
const PdfObject* inline_image_entry(const PdfDictionary& dict, std::string_view full, std::string_view abbreviation);

}  // namespace weft
