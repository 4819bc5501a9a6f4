#pragma once
// The forms nearly every operand of a content stream or CMap takes, read without the general object
// parser, which builds a result and error for every token.
#include <cstddef>
#include <vector>

#include "cos/parser/lexer.hpp"

namespace weft {

// At the lexer's position (past white space): a number "12", "-3", "0.5", "-.25" or "7." of at most
// 15 digits, a name without "#" escapes, or a hex string of hex digits and white space. Appends it to
// `out` while `out` holds fewer than `limit` objects, moves the lexer past it and returns true. Any
// other form, and an integer that may begin a reference, returns false with the lexer unmoved: the
// general parser reads those, and reads these forms to the same values.
bool read_plain_object(Lexer& lexer, std::vector<PdfObject>& out, std::size_t limit);

}  // namespace weft
