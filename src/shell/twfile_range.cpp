// Range values and content types of the `twfile` scheme.
#include <string>

#include "shell/twfile.hpp"

namespace tw {
namespace {

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned 64-bit decimal with an optional leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `v` cannot wrap: with v at 1844674407370955161 a final digit 5
    // still fits and gives UINT64_MAX, while a 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

}  // namespace

// With a total of 1000, "bytes=200-" gives (200, 999), "bytes=200-5000" also gives (200, 999), and
// "bytes=-100" gives (900, 999). The twfile handler answers 416 when this returns none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range_header(std::string_view value, std::uint64_t total) {
  value = trim(value);
  constexpr std::string_view kPrefix = "bytes=";
  if (!value.starts_with(kPrefix)) return std::nullopt;
  value.remove_prefix(kPrefix.size());
  // Only the text before the first comma counts: "bytes=0-9, 20-29" is read as "0-9".
  value = trim(value.substr(0, value.find(',')));
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view start_text = value.substr(0, dash), end_text = value.substr(dash + 1);
  if (!start_text.empty()) {
    auto start = parse_u64(start_text);
    if (!start) return std::nullopt;
    if (total == 0 || *start >= total) return std::nullopt;
    // `start` is below `total` here, so `total` is at least 1 and the subtraction cannot wrap.
    std::uint64_t end = total - 1;
    if (!end_text.empty()) {
      auto e = parse_u64(end_text);
      if (!e) return std::nullopt;
      // An end past the file is cut to its last byte instead of being refused.
      end = std::min(*e, total - 1);
    }
    // Catches a reversed range such as "9-5"; callers compute end - start + 1 and rely on this
    // order.
    if (end < *start) return std::nullopt;
    return std::pair{*start, end};
  }
  // A bare "-" names neither a start nor a suffix length.
  if (end_text.empty()) return std::nullopt;
  auto suffix = parse_u64(end_text);
  if (!suffix || total == 0) return std::nullopt;
  // The suffix form counts from the end. A suffix as long as the file or longer means the whole
  // file, which also keeps the subtraction from wrapping.
  std::uint64_t start = *suffix >= total ? 0 : total - *suffix;
  // Reached by the suffix "-0", whose start equals `total` and so selects no byte.
  if (start >= total) return std::nullopt;
  return std::pair{start, total - 1};
}

std::string content_type_for_path(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  std::string ext;
  // A dot at the front starts a hidden name, not an extension: ".pdf" has none, while "a.tar.PDF"
  // yields "PDF", lowered below to find its entry.
  if (name != ".." && dot != std::string::npos && dot != 0) ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"md", "text/plain; charset=utf-8"}, {"txt", "text/plain; charset=utf-8"},
      {"png", "image/png"},                {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},              {"gif", "image/gif"},
      {"svg", "image/svg+xml"},            {"bmp", "image/bmp"},
      {"webp", "image/webp"},              {"avif", "image/avif"},
      {"pdf", "application/pdf"},          {"json", "application/json"},
      {"mp3", "audio/mpeg"},               {"m4a", "audio/mp4"},
      {"m4b", "audio/mp4"},                {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},                {"oga", "audio/ogg"},
      {"opus", "audio/ogg"},               {"aac", "audio/aac"},
      {"aif", "audio/aiff"},               {"aiff", "audio/aiff"},
      {"caf", "audio/x-caf"},              {"flac", "audio/flac"},
      {"mp4", "video/mp4"},                {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},          {"webm", "video/webm"},
  };
  // An extension that is not valid UTF-8 matches no entry, as if there were none.
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

}  // namespace tw
