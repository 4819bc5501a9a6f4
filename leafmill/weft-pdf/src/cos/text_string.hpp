#pragma once
#include <string>

#include "cos/object.hpp"

namespace weft {

// A PDF text string as UTF-8: UTF-16BE or UTF-8 after their byte-order marks, plain UTF-8 when
// valid and not pure ASCII, PDFDocEncoding otherwise. Never fails.
std::string decode_text_string(ByteSpan bytes);

}  // namespace weft
