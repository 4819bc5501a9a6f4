#pragma once
// Course textbooks (PDFs at outside addresses) kept under files/textbooks as N.pdf with a side file
// N.json {"etag":…,"size":…}; N is the first 12 bytes of SHA-256 of the URL without its query, in hex.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::downloads {

struct TextbookPaths {
  std::filesystem::path pdf, side;
};
// The two files of the URL's copy; touches nothing.
Result<TextbookPaths> textbook_cache_paths(std::string_view url);

// The copy's path, downloading the whole file (shared, ranged) unless both files are there.
Result<std::string> cache_textbook(std::string_view course_id, std::string_view url);
// The copy's path while it is complete and (when the server answers) current; none otherwise, and a
// copy the server shows to be stale is deleted.
Result<std::optional<std::string>> textbook_cached(std::string_view url);

}  // namespace tw::downloads
