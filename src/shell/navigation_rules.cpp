#include "shell/navigation_rules.hpp"

#include "shell/local_origin.hpp"
#include "url/url.hpp"

namespace tw {

NavigationVerdict judge_main_view_navigation(std::string_view uri, bool new_window, bool followed_by_user) {
  if (!new_window) {
    if (is_local_origin(uri)) return NavigationVerdict::Allow;
    // Empty frames of the page's own making: they load nothing and share the page's origin.
    if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::Allow;
  }
  auto url = parse_url(uri);
  bool web = url && (url->scheme == "http" || url->scheme == "https");
  return web && followed_by_user ? NavigationVerdict::OpenOutside : NavigationVerdict::Refuse;
}

}  // namespace tw
