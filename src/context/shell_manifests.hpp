#pragma once
// Builds the permission manifests of the shell's modules from their compact rows.
#include <span>

#include "context/app_settings.hpp"
#include "context/permissions.hpp"

namespace tw {

ModuleManifests build_module_manifests(std::span<const ShellModuleRow> modules);

// "allow-" or "deny-" + the command name with "_" written as "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

}  // namespace tw
