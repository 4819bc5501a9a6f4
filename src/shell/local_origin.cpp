/*
 * Parses a page address to compare its scheme and host, but matches an Origin header as exact
 * text.
 */
#include "shell/local_origin.hpp"

#include "url/url.hpp"

namespace tw {

bool is_local_origin(std::string_view page_url) {
  auto url = parse_url(page_url);
  if (!url) return false;
  return url->scheme == kAppPageScheme && url->hostname() == kAppPageHost;
}

RequestOrigin request_origin(const std::optional<std::string>& origin_header) {
  // A missing header is None; one holding "null" is Foreign.
  if (!origin_header) return RequestOrigin::None;
  return *origin_header == kAppPageOrigin ? RequestOrigin::AppPage : RequestOrigin::Foreign;
}

}  // namespace tw
