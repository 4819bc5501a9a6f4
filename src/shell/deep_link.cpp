/*
 * Checks the arguments of a launch for a deep link, keeps the normalized URL under a mutex and
 * announces it to the page.
 */
#include "shell/deep_link.hpp"

#include <mutex>

#include "json/json.hpp"
#include "url/url.hpp"

namespace tw {
namespace {

struct Current {
  std::mutex lock;
  std::optional<std::vector<std::string>> links;
};
Current& current() {
  // Never destroyed, so threads still running at process exit can use the lock.
  static auto* c = new Current;
  return *c;
}

}  // namespace

void handle_deep_link_args(Host& app, const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  auto url = parse_url(args[1]);
  if (!url || url->scheme != kDeepLinkScheme) return;
  std::string href = url->href();
  {
    std::lock_guard lock(current().lock);
    current().links = std::vector<std::string>{href};
  }
  // Emitted after the lock is released, so a listener may call current_deep_links() without
  // deadlocking.
  app.emit("deep-link://new-url", nlohmann::json::array({href}));
}

std::optional<std::vector<std::string>> current_deep_links() {
  std::lock_guard lock(current().lock);
  return current().links;
}

void reset_deep_links_for_test() {
  std::lock_guard lock(current().lock);
  current().links.reset();
}

}  // namespace tw
