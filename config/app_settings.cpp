// The application's constant configuration: identity, the one window, plug-in settings and package
// information. The version is the project's own (CMakeLists.txt); deployment values come from
// config/settings.cmake.
#include "context/app_settings.hpp"

#include "core/globals.hpp"

namespace tw {
namespace {

// Holds the application's fixed configuration and hands it out as one shared object. The window
// and icon tables are constants with static storage, and built_in_settings() joins them with
// build-time macros and the tables from shell_modules.cpp and grant_sets.cpp. The window is
// created hidden (create true, visible false), so something must show it later; the label "main"
// also appears in the main-view grant row, so the two must change together.
constexpr WindowSettings kWindows[] = {{
    .label = "main",
    .url = "index.html",
    .title = "Tarnwell",
    .width = 1100,
    .height = 720,
    .min_width = 900,
    .min_height = 640,
    .visible = false,
    .drag_drop_enabled = false,
    .create = true,
    .center = false,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .decorations = true,
    .shadow = true,
    .focus = true,
    .focusable = true,
    .fullscreen = false,
    .maximized = false,
    .transparent = false,
    .always_on_top = false,
    .always_on_bottom = false,
    .skip_taskbar = false,
    .content_protected = false,
    .visible_on_all_workspaces = false,
    .zoom_hotkeys_enabled = false,
    .use_https_scheme = false,
    .incognito = false,
    .browser_extensions_enabled = false,
    .general_autofill_enabled = true,
}};

constexpr std::string_view kPackagingIcons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                "icons/icon.icns", "icons/icon.ico"};

}  // namespace

const AppSettings& built_in_settings() {
  // Built once, on the first call, and the language makes that safe across threads; later calls
  // return the same object, so callers may keep the reference.
  static const AppSettings settings{
      .product_name = "Tarnwell",
      .version = TW_VERSION,
      .identifier = kAppIdentifier,
      .windows = kWindows,
      .asset_scope = "$APPDATA/**",
      .dev_url = "http://localhost:1420/",
      .frontend_dist = "../dist",
      .packaging_icons = kPackagingIcons,
      .deep_link_scheme = "tarnwell",
      .update_endpoint = TW_UPDATE_ENDPOINT,
      .updater_pubkey = TW_UPDATER_PUBKEY,
      .authors = "you",
      .description = "A desktop application shell project",
      .package_name = "tarnwell-desktop",
      .shell_modules = built_in_shell_modules(),
      .grant_sets = built_in_grant_sets(),
  };
  return settings;
}

}  // namespace tw
