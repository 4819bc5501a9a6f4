#include "shell/local_origin.hpp"

#include "core/url.hpp"

namespace tw {

bool is_local_origin(std::string_view page_url) {
  auto url = parse_url(page_url);
  if (!url) return false;
  if (url->scheme == kAppPageScheme) return url->hostname() == kAppPageHost;
  return url->scheme == "twfile" || url->scheme == "twraster";
}

}  // namespace tw
