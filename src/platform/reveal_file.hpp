#pragma once
// Shows a written file to the user in the file manager.
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.hpp"

namespace tw::platform {

// Asks the file manager to show the file selected (org.freedesktop.FileManager1.ShowItems on the
// session bus); when that fails, opens the file's folder with the default application.
Status reveal_file(const std::filesystem::path& file);

// Test seam: files go to `revealer` instead of the system (none: the system again).
void set_file_revealer_for_test(std::function<Status(const std::filesystem::path&)> revealer);

}  // namespace tw::platform
