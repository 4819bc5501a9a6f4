/*
 * Turns the path into a file URI and tries two ways to show it: a D-Bus call to the file manager,
 * then the default application for the parent folder. A revealer set by a test replaces both.
 */
#include "platform/reveal_file.hpp"

#include <gio/gio.h>

#include <mutex>

namespace tw::platform {
namespace {

std::mutex revealer_mutex;
std::function<Status(const std::filesystem::path&)> test_revealer;

// Takes the error's message and frees it.
std::string take_message(GError* error, const char* fallback) {
  // Copied before the error that owns the text is freed; the fallback serves when there is no
  // error or no message.
  std::string message = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return message;
}

Status show_in_file_manager(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(take_message(error, "no session bus"));
  // The "^as" part of the format reads an array of strings up to a null pointer, hence the closing
  // nullptr.
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return fail(take_message(error, "the file manager did not answer"));
  g_variant_unref(reply);
  return {};
}

Status open_folder(const std::filesystem::path& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (!uri) return fail(take_message(error, "no URI for the folder"));
  bool opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!opened) return fail(take_message(error, "no application to open the folder"));
  return {};
}

}  // namespace

Status reveal_file(const std::filesystem::path& file) {
  // Copied under the lock but called after it is released, so a revealer may itself call the
  // setter without a deadlock.
  std::function<Status(const std::filesystem::path&)> revealer;
  {
    std::lock_guard lock(revealer_mutex);
    revealer = test_revealer;
  }
  if (revealer) return revealer(file);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (!uri) return fail(take_message(error, "no URI for the file"));
  std::string file_uri(uri);
  g_free(uri);
  // The reason for a failure here is dropped; the caller sees only the result of opening the
  // folder.
  if (show_in_file_manager(file_uri)) return {};
  return open_folder(file.parent_path());
}

void set_file_revealer_for_test(std::function<Status(const std::filesystem::path&)> revealer) {
  std::lock_guard lock(revealer_mutex);
  test_revealer = std::move(revealer);
}

}  // namespace tw::platform
