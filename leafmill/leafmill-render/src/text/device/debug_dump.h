#pragma once
// The per-glyph diagnostic lines written to standard error when LEAFMILL_TEXT_DEBUG is present.
#include <string>
#include <string_view>

#include "geometry/matrix.hpp"

namespace leafmill::text {

// Read from the environment once per process.
bool text_debug_enabled();
// Shortest round-trip form with a fractional digit; scientific for very large or small values.
std::string debug_number(double value);
std::string debug_matrix(const weft::Matrix& m);
std::string debug_quoted(std::string_view text);
// Writes one whole line to standard error.
void write_debug_line(const std::string& line);

}  // namespace leafmill::text
