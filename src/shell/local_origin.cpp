#include "shell/local_origin.hpp"

#include "url/url.hpp"

namespace tw {

bool is_local_origin(std::string_view page_url) {
  auto url = parse_url(page_url);
  if (!url) return false;
  return url->scheme == kAppPageScheme && url->hostname() == kAppPageHost;
}

}  // namespace tw
