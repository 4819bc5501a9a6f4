#pragma once
// The whole body of an outside URL, handed to the page as base64.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::downloads {

// GET (120 s for the whole transfer, no headers of ours): the body in standard base64, or
// "fetch failed (STATUS)" outside 200-299, or the HTTP client's text (a body over 64 MiB fails, unread
// when its length is announced).
Result<std::string> fetch_bytes(std::string_view url);

}  // namespace tw::downloads
