#pragma once
// CID to Unicode for the Adobe character collections, from the poppler-data tables read at run time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// One entry per CID: the code point, or 0 when the CID has none.
using CidUnicodeTable = std::vector<char32_t>;

// The table of a collection such as "Adobe-Japan1"; null when there is none. Loaded once per
// process and shared.
std::shared_ptr<const CidUnicodeTable> collection_unicode_table(std::string_view collection);

}  // namespace weft
