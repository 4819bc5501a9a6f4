// The permission manifests of the shell's core modules and plug-ins, in build order. Every command
// has an allow- and a deny- permission (underscores written as hyphens); the rows add the default
// sets and the few permissions outside that rule.
#include "context/app_settings.hpp"

namespace tw {
namespace {

// A constant table that ties each shell module to its commands and permissions. A row gives the
// module name, its commands, the permissions in its default set, then optional extras: pairs such
// as ask=message that tie a further name to a listed command, and a named permission with its URL
// patterns. The core row has no commands; its default set is made of the default sets of the core:
// rows below it. Lists are separated by spaces and split over adjacent literals that the compiler
// joins, so each piece but the last must end in a space: without it, "name " and
// "register_listener" would fuse into one word.
constexpr ShellModuleRow kModules[] = {
    {"core", "",
     "core:path:default core:event:default core:window:default core:webview:default core:app:default "
     "core:image:default core:resources:default core:menu:default core:tray:default"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier name "
     "register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "supports_multiple_windows shell_version version",
     "allow-version allow-name allow-shell-version allow-identifier allow-bundle-type allow-register-listener "
     "allow-remove-listener allow-supports-multiple-windows"},
    {"core:event", "emit emit_to listen unlisten", "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items allow-get "
     "allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu allow-text allow-set-text "
     "allow-is-enabled allow-set-enabled allow-set-accelerator allow-set-as-windows-menu-for-nsapp "
     "allow-set-as-help-menu-for-nsapp allow-is-checked allow-set-checked allow-set-icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname allow-extname "
     "allow-basename allow-is-absolute"},
    {"core:resources", "close", "allow-close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu allow-set-tooltip "
     "allow-set-title allow-set-visible allow-set-temp-dir-path allow-set-icon-as-template "
     "allow-set-icon-with-as-template allow-set-show-menu-on-left-click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools "
     "print reparent set_webview_auto_resize set_webview_background_color set_webview_focus "
     "set_webview_position set_webview_size set_webview_zoom webview_close webview_hide webview_position "
     "webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size allow-internal-toggle-devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position destroy "
     "get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable "
     "is_minimized is_resizable is_visible maximize minimize monitor_from_point outer_position outer_size "
     "primary_monitor request_user_attention scale_factor scene_identifier set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible "
     "set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen set_icon "
     "set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon "
     "set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size "
     "set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
     "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title toggle_maximize "
     "unmaximize unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position allow-inner-size "
     "allow-outer-size allow-is-fullscreen allow-is-minimized allow-is-maximized allow-is-focused "
     "allow-is-decorated allow-is-resizable allow-is-maximizable allow-is-minimizable allow-is-closable "
     "allow-is-visible allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
     "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
     "allow-is-always-on-top allow-activity-name allow-scene-identifier allow-internal-toggle-maximize"},
    {"deep-link", "get_current is_registered register unregister", "allow-get-current"},
    {"dialog", "message open save", "allow-message allow-save allow-open", "ask=message confirm=message"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending is_permission_granted "
     "list_channels notify permission_state register_action_types register_listener remove_active "
     "request_permission show",
     "allow-is-permission-granted allow-request-permission allow-notify allow-register-action-types "
     "allow-register-listener allow-cancel allow-get-pending allow-remove-active allow-get-active "
     "allow-check-permissions allow-show allow-batch allow-list-channels allow-delete-channel "
     "allow-create-channel allow-permission-state"},
    {"opener", "open_path open_url reveal_item_in_dir", "allow-open-url allow-reveal-item-in-dir allow-default-urls",
     "", "allow-default-urls", "mailto:* tel:* http://* https://*"},
    {"os", "arch exe_extension family hostname locale os_type platform version",
     "allow-arch allow-exe-extension allow-family allow-locale allow-os-type allow-platform allow-version"},
    {"updater", "check download download_and_install install",
     "allow-check allow-download allow-install allow-download-and-install"},
};

}  // namespace

// The span takes its length from kModules, so a new row needs no count changed, and it points at
// static storage, so it stays valid for the whole run. A command left out of a row's default set
// needs a grant of its own: core:window lists show and set_focus but its defaults hold neither, so
// the main-view row in grant_sets.cpp names core:window:allow-show and core:window:allow-set-focus
// beside core:window:default. Renaming a command means changing its underscore form in the command
// list, its hyphen form in the defaults and any grant that spells it out.
std::span<const ShellModuleRow> built_in_shell_modules() { return kModules; }

}  // namespace tw
