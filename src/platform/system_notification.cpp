#include "platform/system_notification.hpp"

#ifdef TW_HAVE_LIBNOTIFY
#include <libnotify/notify.h>

#include <mutex>
#endif

namespace tw::platform {

#ifdef TW_HAVE_LIBNOTIFY
namespace {

// The name the notification server shows with each notification.
constexpr const char* kShownAppName = "Tarnwell";

bool init_once() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = notify_init(kShownAppName); });
  return ready;
}

bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = g_list_find_custom(caps, "body-markup", reinterpret_cast<GCompareFunc>(g_strcmp0)) != nullptr;
  g_list_free_full(caps, g_free);
  return markup;
}

// A server that reads markup would take "<b>" in a message for formatting.
std::string shown_body(std::string_view body) {
  if (!server_reads_body_markup()) return std::string(body);
  gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

}  // namespace

Status show_system_notification(std::string_view title, std::string_view body) {
  if (!init_once()) return fail("the notification service could not be started");
  std::string summary(title);
  std::string text = shown_body(body);
  NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
  GError* error = nullptr;
  bool shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};
  std::string message = error && error->message ? error->message : "the notification was not shown";
  if (error) g_error_free(error);
  return fail(message);
}

#else

// Built without libnotify (its development files were missing): nothing can be shown.
Status show_system_notification(std::string_view, std::string_view) {
  return fail("system notifications are not available in this build");
}

#endif

}  // namespace tw::platform
