#pragma once
// File names proposed by the page or the service, made safe to create inside a folder.
#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// The longest file name, in bytes, that the file systems files are saved on accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Keeps Unicode letters (Alphabetic) and numbers (Nd, Nl, No), the space, ".", "_" and "-"; every
// other character (ill-formed UTF-8 included) becomes one "_". Then strips spaces, then dots, from
// both ends; "essay" when nothing is left. The result never names another folder. A longer result is
// cut at a character boundary (and stripped again) so that `reserved` more bytes, the extension and
// any " (N)" the caller adds, still fit in kMaxFileNameBytes.
std::string sanitize_filename(std::string_view name, std::size_t reserved = 0);

// A whole file name, its extension included, sanitised as above. A result longer than
// kMaxFileNameBytes is cut before its extension (a last "." with at most 16 bytes after it), so the
// shortened name keeps its type.
std::string sanitize_whole_filename(std::string_view name);

// `text` cut to at most `bytes` bytes without splitting a UTF-8 character.
std::string_view cut_at_character(std::string_view text, std::size_t bytes);

// `stem`, a sanitised name, cut at a character boundary so that `reserved` more bytes still fit in
// kMaxFileNameBytes, and stripped again as sanitize_filename strips. Never empty for a sanitised stem.
std::string fit_file_name(std::string_view stem, std::size_t reserved);

}  // namespace tw
