// DOCX and PPTX: the Office XML parts read from the ZIP archive with libzip.
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include "auto_import/extract_kinds.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

// The caps apply to uncompressed bytes: 8 MiB for a document body, 256 KiB for the properties and
// 4 MiB for one slide. They bound the memory an entry can take however far it expands.
constexpr std::size_t kDocumentBytes = 8'388'608;
constexpr std::size_t kPropertiesBytes = 262'144;
constexpr std::size_t kSlideBytes = 4'194'304;
constexpr std::size_t kReadChunk = 65'536;
constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kSlideSuffix = ".xml";

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using EntryFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

Archive open_archive(const std::filesystem::path& path) {
  int error = 0;
  // A failed open gives a null pointer, for which unique_ptr does not run its deleter; callers
  // test for it, and the error code is dropped. zip_discard closes the archive without writing
  // anything back.
  return Archive(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
}

// An unsigned 32-bit decimal number with an optional leading "+" and nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is taken off here: "+12" gives 12, while
  // "++12" fails.
  if (text.starts_with("+")) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error test refuses values above 4294967295 and text that does not start with a digit; the
  // end test refuses trailing characters, as in "12a".
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The entry named exactly `name`, at most `max_bytes` of its uncompressed data, as UTF-8 text.
// Encrypted entries and methods other than stored and DEFLATE are refused before anything is read.
std::optional<std::string> read_zip_entry(zip_t* archive, const std::string& name, std::size_t max_bytes) {
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &info) != 0) return std::nullopt;
  // libzip marks in `valid` which fields it filled in. An entry whose encryption or compression
  // method is not known is refused like one with an unsupported method.
  if (!(info.valid & ZIP_STAT_ENCRYPTION_METHOD) || info.encryption_method != ZIP_EM_NONE) return std::nullopt;
  if (!(info.valid & ZIP_STAT_COMP_METHOD) || (info.comp_method != ZIP_CM_STORE && info.comp_method != ZIP_CM_DEFLATE))
    return std::nullopt;
  EntryFile file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0), zip_fclose);
  if (!file) return std::nullopt;
  std::string data;
  // The declared size is just a hint for the reservation and is capped by `max_bytes`, so a huge
  // declared size cannot force a huge allocation.
  if (info.valid & ZIP_STAT_SIZE) data.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(info.size, max_bytes)));
  char chunk[kReadChunk];
  while (data.size() < max_bytes) {
    // The last request shrinks to the room that is left, so `data` never grows past `max_bytes`.
    // With 100 bytes left, 100 are asked for instead of 65536.
    const zip_int64_t got = zip_fread(file.get(), chunk, std::min(kReadChunk, max_bytes - data.size()));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    data.append(chunk, static_cast<std::size_t>(got));
  }
  if (is_valid_utf8(data)) return data;
  // An entry cut at its cap inside a character loses only that incomplete character.
  const bool cut = data.size() == max_bytes && (!(info.valid & ZIP_STAT_SIZE) || info.size > max_bytes);
  // Invalid text is forgiven just when the cap caused it. If the cap falls after the first byte of
  // a two-byte character, that one byte is dropped; an entry read to its end with bad bytes is
  // refused.
  if (!cut || !ends_inside_character(data)) return std::nullopt;
  data.resize(valid_utf8_prefix(data));
  return data;
}

// "<Pages>" of the properties part: trimmed, an unsigned 32-bit number; 0 on any miss.
std::uint32_t docx_page_count(zip_t* archive) {
  const auto properties = read_zip_entry(archive, "docProps/app.xml", kPropertiesBytes);
  if (!properties) return 0;
  const std::size_t open = properties->find("<Pages>");
  if (open == std::string::npos) return 0;
  const std::size_t begin = open + std::string_view("<Pages>").size();
  const std::size_t close = properties->find("</Pages>", begin);
  if (close == std::string::npos) return 0;
  // "<Pages> 12 </Pages>" yields 12. The result 0 stands for an unknown count, so callers cannot
  // tell it from a stored zero.
  return parse_u32(trim_white_space(std::string_view(*properties).substr(begin, close - begin))).value_or(0);
}

// Slide number and entry name of every "ppt/slides/slideN.xml", in the archive's entry order.
std::vector<std::pair<std::uint32_t, std::string>> pptx_slide_names(zip_t* archive) {
  std::vector<std::pair<std::uint32_t, std::string>> slides;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) continue;
    const std::string_view name(raw);
    // The length test demands at least one character between prefix and suffix, and it keeps the
    // subtraction below from wrapping. The two take 16 and 4 characters, so
    // "ppt/slides/slide1.xml" with 21 passes.
    if (name.size() <= kSlidePrefix.size() + kSlideSuffix.size() || !name.starts_with(kSlidePrefix) ||
        !name.ends_with(kSlideSuffix))
      continue;
    const auto number =
        parse_u32(name.substr(kSlidePrefix.size(), name.size() - kSlidePrefix.size() - kSlideSuffix.size()));
    // Names whose middle part is not a plain number are left out: "slide12.xml" is kept as 12,
    // "slideA.xml" is not.
    if (number) slides.emplace_back(*number, std::string(name));
  }
  return slides;
}

}  // namespace

std::optional<ExtractedText> docx_text(const std::filesystem::path& path, std::size_t text_limit) {
  const Archive archive = open_archive(path);
  if (!archive) return std::nullopt;
  const auto body = read_zip_entry(archive.get(), "word/document.xml", kDocumentBytes);
  if (!body) return std::nullopt;
  // A missing page count does not spoil the result: the text is still returned, with 0 pages.
  return ExtractedText{xml_paragraph_text(*body, "w:t", "w:p", text_limit), docx_page_count(archive.get())};
}

std::optional<ExtractedText> pptx_text(const std::filesystem::path& path, std::uint32_t page_limit,
                                       std::size_t text_limit) {
  const Archive archive = open_archive(path);
  if (!archive) return std::nullopt;
  auto slides = pptx_slide_names(archive.get());
  // Pairs compare by number first, so slide 2 comes before slide 10, which an order by name would
  // reverse.
  std::sort(slides.begin(), slides.end());
  ExtractedText out;
  // Counts all the slides found, including those that the limits below leave unread.
  out.pages = static_cast<std::uint32_t>(std::min<std::size_t>(slides.size(), UINT32_MAX));
  std::uint32_t taken = 0;
  for (const auto& [number, name] : slides) {
    if (taken >= page_limit || out.text.size() >= text_limit) break;
    // Counted before the read, so a slide that cannot be read still uses up one of the
    // `page_limit` places.
    ++taken;
    const auto slide = read_zip_entry(archive.get(), name, kSlideBytes);
    if (!slide) continue;
    out.text += xml_paragraph_text(*slide, "a:t", "a:p", text_limit);
    out.text += '\n';
  }
  return out;
}

}  // namespace tw::auto_import
