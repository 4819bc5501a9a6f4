/*
 * Passes a URL to the desktop's default handler through GIO, or to a replacement opener held in a
 * mutex-guarded global.
 */
#include "platform/browser.hpp"

#include <gio/gio.h>

#include <mutex>

namespace tw::platform {
namespace {

std::mutex opener_mutex;
std::function<Status(const std::string&)> test_opener;

}  // namespace

Status open_in_browser(std::string_view url) {
  std::string text(url);
  // Copied under the lock but called after its release, so an opener that itself calls
  // set_url_opener_for_test does not deadlock.
  std::function<Status(const std::string&)> opener;
  {
    std::lock_guard lock(opener_mutex);
    opener = test_opener;
  }
  if (opener) return opener(text);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = error && error->message ? error->message : "no application to open the URL";
    if (error) g_error_free(error);
    return fail(message);
  }
  return {};
}

void set_url_opener_for_test(std::function<Status(const std::string&)> opener) {
  std::lock_guard lock(opener_mutex);
  test_opener = std::move(opener);
}

}  // namespace tw::platform
