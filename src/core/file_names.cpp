/*
 * Maps a proposed name character by character, strips its ends, and only then measures it, because
 * the limit is in bytes of the mapped UTF-8 text. Both sanitisers share the mapping and fall back
 * to a fixed word when nothing survives. Cutting can expose a new space or dot at the end, so a
 * shortened stem is stripped again.
 */
#include "core/file_names.hpp"

#include "core/unicode.hpp"

namespace tw {
namespace {

constexpr std::size_t kMaxKeptExtensionBytes = 16;
constexpr std::string_view kNothingLeft = "essay";

bool is_kept(char32_t c) {
  if (c == U' ' || c == U'.' || c == U'_' || c == U'-') return true;
  if (is_alphabetic(c)) return true;
  auto category = general_category(c);
  return category == GeneralCategory::Nd || category == GeneralCategory::Nl || category == GeneralCategory::No;
}

// Spaces go first, then dots, one pass each: " .a. " becomes "a", while ". a" keeps the space
// behind its dot and becomes " a".
std::string_view strip_ends(std::string_view name) {
  name = trim_code_points(name, [](char32_t c) { return c == U' '; });
  return trim_code_points(name, [](char32_t c) { return c == U'.'; });
}

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The name with every character mapped and its ends stripped; empty when nothing is left.
std::string mapped_name(std::string_view name) {
  std::string mapped;
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = next_code_point(name, at);
    if (is_kept(c)) append_utf8(mapped, c);
    else mapped += '_';
  }
  return std::string(strip_ends(mapped));
}

}  // namespace

std::string_view cut_at_character(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[cut] is the first byte dropped; while it continues a character, the cut moves back to
  // that character's start. "aé" is 3 bytes, so a limit of 2 gives "a".
  std::size_t cut = bytes;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  return text.substr(0, cut);
}

std::string fit_file_name(std::string_view stem, std::size_t reserved) {
  const std::size_t room = reserved < kMaxFileNameBytes ? kMaxFileNameBytes - reserved : 0;
  if (stem.size() <= room) return std::string(stem);
  return std::string(strip_ends(cut_at_character(stem, room)));
}

std::string sanitize_filename(std::string_view name, std::size_t reserved) {
  std::string mapped = mapped_name(name);
  return mapped.empty() ? std::string(kNothingLeft) : fit_file_name(mapped, reserved);
}

std::string sanitize_whole_filename(std::string_view name) {
  std::string full = mapped_name(name);
  if (full.empty()) return std::string(kNothingLeft);
  if (full.size() <= kMaxFileNameBytes) return full;
  const std::size_t dot = full.rfind('.');
  // The length counts the dot: a 300-byte name ending in ".pdf" reserves 4, so its stem is cut to
  // at most 251 and the result fits in 255. With no such extension it is 0 and the whole name is
  // cut.
  const std::size_t extension =
      dot != std::string::npos && full.size() - dot - 1 <= kMaxKeptExtensionBytes ? full.size() - dot : 0;
  const std::string_view whole = full;
  return fit_file_name(whole.substr(0, whole.size() - extension), extension) +
         std::string(whole.substr(whole.size() - extension));
}

}  // namespace tw
