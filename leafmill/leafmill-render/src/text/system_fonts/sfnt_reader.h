#pragma once
// A small reader of sfnt font files: faces of a collection, one code point through the cmap
// subtable the system-font lookup ranks highest, and the family and subfamily names. It reads
// only the face's table directory and the tables a lookup needs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fonts/font_bytes.hpp"

namespace leafmill::text {

// A face of a font file, whose tables are read from the file when a lookup needs them.
struct SfntFace {
  const weft::FontBytes* file = nullptr;  // outlives the face
  weft::Bytes directory;  // the face's offset table and table records
};

// Face `index` of a single font or a collection; nothing when it cannot be opened.
std::optional<SfntFace> open_sfnt_face(const weft::FontBytes& file, std::uint32_t index);

// The glyph of `code_point` through the chosen format 4 or 12 subtable: Windows symbol first,
// then 3/10 and 0/4, then 3/1, other Unicode platform 0 encodings and platform 2; later records
// win among equals. Nothing when the face has no eligible subtable.
std::optional<std::uint32_t> sfnt_glyph_of(const SfntFace& face, char32_t code_point);

// The records of `name_id` joined with one space (UTF-16BE and Mac Roman records decoded).
std::string sfnt_name_text(const SfntFace& face, std::uint16_t name_id);

}  // namespace leafmill::text
