#pragma once
// The body and the sending of POST /documents/import/web, shared by the link-only and the
// reader-window imports.

#include <optional>
#include <string>

#include "core/result.hpp"
#include "json/json.hpp"

namespace tw::web_import {

struct WebImportFields {
  std::string url;
  std::string module_id;
  std::optional<std::string> title;
  std::optional<std::string> html;
  std::optional<std::string> page_text;
  std::optional<std::string> language;
};

inline constexpr std::size_t kMaxHtmlBytes = 3'000'000;
inline constexpr std::size_t kMaxPageTextBytes = 1'000'000;

// title/language trimmed and left out when blank; html left out when blank or too long; pageText
// left out when blank, cut to the limit at a character start.
nlohmann::json web_import_body(const WebImportFields& fields);

// Sends the body, authenticated, with a 180 s time-out.
Result<nlohmann::json> post_web_import(const WebImportFields& fields);

}  // namespace tw::web_import
