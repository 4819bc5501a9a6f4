#pragma once
// The built-in values the application context is built from, as written in config/: plain texts and
// compact tables, parsed and checked by build_app_context.
#include <span>
#include <string_view>

namespace tw {

// One module of the shell as its permission manifest describes it. Lists are space-separated.
struct ShellModuleRow {
  std::string_view name;            // "core:window", "opener", ...
  std::string_view commands;        // each gets an allow- and a deny- permission
  std::string_view default_set;     // members in stored order
  std::string_view aliases = {};    // "ask=message": extra allow-/deny- pairs naming another command
  std::string_view scope_permission = {};  // a permission with a URL scope and no command
  std::string_view scope_urls = {};
};

// A grant set: labels, contexts and the permissions (qualified "module:permission" or
// "module:default") it grants.
struct GrantSetRow {
  std::string_view name;
  std::string_view windows;
  std::string_view webviews;
  bool local;
  std::span<const std::string_view> remote_patterns;
  std::string_view permissions;
};

struct WindowSettings {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width, height, min_width, min_height;
  bool visible, drag_drop_enabled, create, center;
  bool resizable, maximizable, minimizable, closable;
  bool decorations, shadow, focus, focusable;
  bool fullscreen, maximized, transparent, always_on_top, always_on_bottom, skip_taskbar, content_protected,
      visible_on_all_workspaces;
  bool zoom_hotkeys_enabled, use_https_scheme, incognito, browser_extensions_enabled, general_autofill_enabled;
};

struct AppSettings {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::span<const WindowSettings> windows;
  std::string_view asset_scope;
  std::string_view dev_url;
  std::string_view frontend_dist;
  std::span<const std::string_view> packaging_icons;
  std::string_view deep_link_scheme;
  std::string_view update_endpoint;  // empty in test and development builds
  std::string_view updater_pubkey;   // base64 of a minisign public-key file; may be empty likewise
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
  std::span<const ShellModuleRow> shell_modules;
  std::span<const GrantSetRow> grant_sets;
};

// The values of this build (config/).
const AppSettings& built_in_settings();
std::span<const ShellModuleRow> built_in_shell_modules();
std::span<const GrantSetRow> built_in_grant_sets();

}  // namespace tw
