#pragma once
// The link checks of the web features.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "url/url.hpp"

namespace tw::web_import {

// White_Space-trimmed, parsed, http(s) with a non-empty host. Errors: "[web_invalid_url] invalid
// link", "[web_invalid_url] only http(s) links can be imported".
Result<Url> parse_web_url(std::string_view text);

// Whether the child view may show the address: about/blob/data, and http(s) except the loopback
// names (localhost and its subdomains, 127.0.0.1, ::1). Other loopback and private addresses pass.
bool is_showable_url(const Url& url);
bool is_showable_url(std::string_view text);

// Whether the text holds nothing but White_Space.
bool is_blank(std::string_view text);

// `given` untouched when it holds a non-blank character, else `fallback`.
std::string title_or(const std::optional<std::string>& given, std::string fallback);

}  // namespace tw::web_import
