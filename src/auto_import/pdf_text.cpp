// PDF through the program's own toolkit: the whole file is loaded and its pages counted.
#include <sys/stat.h>

#include <memory>

#include "auto_import/extract_kinds.hpp"
#include "auto_import/file_blocks.hpp"
#include "document/load.hpp"

namespace tw::auto_import {
namespace {

std::optional<weft::Bytes> read_whole_file(const std::filesystem::path& path) {
  weft::Bytes bytes;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  const bool read = read_file_blocks(path, [&](std::span<const unsigned char> block) {
    bytes.insert(bytes.end(), block.begin(), block.end());
    return true;
  });
  if (!read) return std::nullopt;
  return bytes;
}

}  // namespace
std::optional<ExtractedText> pdf_text(const std::filesystem::path& path, std::uint32_t, std::size_t) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  // Only the empty user password is tried: a document that needs another one, or whose security is
  // not supported, gives none; permissions-only documents open and are read.
  const auto parsed = weft::parse_with_renderer(std::make_shared<const weft::Bytes>(std::move(*bytes)), "");
  if (!parsed) return std::nullopt;
  ExtractedText out;
  out.pages = static_cast<std::uint32_t>(std::min<std::size_t>((*parsed)->pages.size(), UINT32_MAX));
  // The pages' text is not read yet: the toolkit has no page text device so far, so every PDF
  // answers its page count with an empty text, as when page text cannot be extracted.
  return out;
}

}  // namespace tw::auto_import
