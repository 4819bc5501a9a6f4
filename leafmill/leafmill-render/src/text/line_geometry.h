#pragma once

#include <cstddef>

#include "kept_items.h"
#include "text_line.h"

namespace leafmill::text::detail {

// Whether box `s` (height hs) sits at a superscript or subscript position against box `b`
// (height hb): the position part of is_script_of.
bool script_position_ok(const Box& s, float hs, const Box& b, float hb);

// Whether box `s` (height hs) reads as a superscript or subscript of box `b` (height hb).
bool is_script_of(const Box& s, float hs, const Box& b, float hb);

// Grows a line by one item box of clamped height h.
void extend_line(TextLine& line, const Box& box, float h);

// Whether kept item `item` is a left-to-right combining mark sitting on kept item `base`.
bool is_attached_mark(const KeptItems& kept, std::size_t base, std::size_t item);

}  // namespace leafmill::text::detail
