#pragma once
// The one record the desktop shell is built from: configuration, embedded assets, window icon,
// package information and permission data. Built once at start from the values fixed in config/;
// never changed afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/app_settings.hpp"
#include "context/asset_provider.hpp"
#include "context/permissions.hpp"
#include "core/result.hpp"
#include "core/semver.hpp"
#include "json/json.hpp"
#include "url/url.hpp"

namespace tw {

struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::optional<std::string> content_security_policy;  // none: the shell adds no policy
  std::vector<std::string> asset_scope;
  bool global_script_interface = true;
  Url dev_url;
  std::string frontend_dist;
  std::vector<std::string> packaging_icons;
  nlohmann::json plugins;  // settings object per plug-in name
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

inline constexpr int kWindowIconSize = 32;

struct AppContext {
  Configuration config;
  const AssetProvider* assets = nullptr;
  std::span<const std::uint8_t> default_window_icon;  // 32 x 32 RGBA, in read-only data
  PackageInfo package;
  PermissionAuthority permissions;
};

// Builds the context from this build's values. A value that does not parse (the development URL,
// the package version, a label or URL pattern, the update endpoint) is a defect of the build: the
// error names it, and the caller must not start.
Result<AppContext> build_app_context(const AssetProvider* assets);
Result<AppContext> build_app_context(const AppSettings& settings, const AssetProvider* assets);

}  // namespace tw
