#include "core/file_names.hpp"

#include "core/unicode.hpp"

namespace tw {
namespace {

bool is_kept(char32_t c) {
  if (c == U' ' || c == U'.' || c == U'_' || c == U'-') return true;
  if (is_alphabetic(c)) return true;
  auto category = general_category(c);
  return category == GeneralCategory::Nd || category == GeneralCategory::Nl || category == GeneralCategory::No;
}

}  // namespace

std::string sanitize_filename(std::string_view name) {
  std::string mapped;
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = next_code_point(name, at);
    if (is_kept(c)) append_utf8(mapped, c);
    else mapped += '_';
  }
  std::string_view cut = trim_code_points(mapped, [](char32_t c) { return c == U' '; });
  cut = trim_code_points(cut, [](char32_t c) { return c == U'.'; });
  return cut.empty() ? std::string("essay") : std::string(cut);
}

}  // namespace tw
