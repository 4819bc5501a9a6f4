/*
 * Text starting with a slash is taken verbatim, percent signs included, while anything else goes
 * through GLib's file URI parser, which decodes escapes.
 */
#include "platform/file_location.hpp"

#include <glib.h>

#include <string>

namespace tw::platform {

std::optional<std::filesystem::path> path_of_location(std::string_view location) {
  if (location.starts_with('/')) return std::filesystem::path(location);
  gchar* path = g_filename_from_uri(std::string(location).c_str(), nullptr, nullptr);
  if (!path) return std::nullopt;
  std::filesystem::path out(path);
  g_free(path);
  return out;
}

}  // namespace tw::platform
