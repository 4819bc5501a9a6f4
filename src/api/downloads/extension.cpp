/*
 * Picks a stored file's extension from its name first and its MIME type second, with a fixed
 * fallback.
 */
#include "api/downloads/extension.hpp"

#include <algorithm>
#include <utility>

namespace tw::downloads {
namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::pair<std::string_view, std::string_view> kMimeExtensions[] = {
    {"audio/mp4", "m4a"},        {"audio/aac", "m4a"},   {"audio/x-m4a", "m4a"}, {"audio/wav", "wav"},
    {"audio/x-wav", "wav"},      {"audio/ogg", "ogg"},   {"audio/webm", "webm"}, {"application/pdf", "pdf"},
    {"image/png", "png"},        {"image/jpeg", "jpg"},  {"image/gif", "gif"},   {"image/webp", "webp"},
};

}  // namespace

std::string extension_for_mime(std::string_view mime, std::string_view name) {
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
    auto ext = name.substr(dot + 1);
    // "Notes.PDF" gives pdf; "a." has an empty ending and "a.backup" one of six characters, so
    // both go on to the MIME type.
    if (!ext.empty() && ext.size() <= 5 && std::all_of(ext.begin(), ext.end(), is_ascii_alnum)) {
      std::string lower(ext);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return lower;
    }
  }
  if (mime.starts_with("audio/mpeg")) return "mp3";
  // Compared whole, so a type with parameters such as "image/png; q=1" matches nothing here and
  // ends as bin.
  for (const auto& [type, ext] : kMimeExtensions)
    if (type == mime) return std::string(ext);
  return "bin";
}

}  // namespace tw::downloads
