/*
 * Decides from the calling page's URL, window and web view whether a command may run. Local pages
 * pass at once for commands without the plugin prefix; other calls are held against the denied
 * grants, then the permitted ones, and a remote emit also against the event table.
 * check_opener_url is a separate check that matches a URL against the glob patterns of the opener
 * scope.
 */
#include "shell/permission_check.hpp"

#include <optional>

#include "json/json.hpp"
#include "shell/app_context_instance.hpp"
#include "shell/dispatcher.hpp"
#include "shell/local_origin.hpp"
#include "url/url.hpp"

namespace tw {
namespace {

constexpr std::string_view kEmitCommand = "plugin:event|emit";

struct WindowEvents {
  std::string_view window;
  std::string_view events[2];
};

// The events the injected import scripts send; a remote page may emit nothing else.
constexpr WindowEvents kRemoteEvents[] = {
    {"web-import", {"web-page-extract", "web-page-challenge"}},
    {"quizlet-import", {"quizlet-text", "quizlet-challenge"}},
};

// Event names are tied to their window: web-page-extract passes from web-import and fails from
// another window. Arguments that aren't an object, or an event that isn't a string, are refused.
bool remote_event_allowed(std::string_view window, const nlohmann::json& args) {
  if (!args.is_object()) return false;
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) return false;
  for (const auto& w : kRemoteEvents)
    if (w.window == window)
      for (auto allowed : w.events)
        if (allowed == event->get_ref<const std::string&>()) return true;
  return false;
}

}  // namespace

Status check_permission(const PermissionAuthority& authority, const CallOrigin& origin, std::string_view command,
                        const nlohmann::json& args) {
  bool local = is_local_origin(origin.page_url);
  if (local && !command.starts_with("plugin:")) return {};
  std::optional<Url> remote;
  if (!local) {
    auto parsed = parse_url(origin.page_url);
    // A URL that can't be parsed can't be matched to a grant, so the call is refused.
    if (!parsed) return fail(command_not_allowed_text(command));
    remote = std::move(*parsed);
  }
  // A null URL marks a local caller. The pointer refers to remote, which must outlive the query.
  GrantQuery caller{origin.window, origin.webview, remote ? &*remote : nullptr};
  // Denials are looked up first, so a command both denied and permitted is refused.
  if (!resolve_grants(authority.denied, command, caller).empty()) return fail(command_not_allowed_text(command));
  if (resolve_grants(authority.permitted, command, caller).empty()) return fail(command_not_allowed_text(command));
  if (remote && command == kEmitCommand && !remote_event_allowed(origin.window, args))
    return fail(command_not_allowed_text(command));
  return {};
}

Status check_permission(const CallOrigin& origin, std::string_view command, const nlohmann::json& args) {
  const auto& context = shell_app_context();
  if (!context) return fail(context.error());
  return check_permission(context->permissions, origin, command, args);
}

Status check_opener_url(const PermissionAuthority& authority, std::string_view url) {
  auto scope = authority.global_scopes.find("opener");
  if (scope != authority.global_scopes.end()) {
    for (const auto& value : scope->second.allow) {
      // An entry without a url string, or with a pattern that doesn't compile, is skipped and
      // allows nothing; a missing scope refuses every URL.
      if (!value.is_object() || !value.contains("url") || !value["url"].is_string()) continue;
      auto pattern = compile_glob(value["url"].get<std::string>());
      if (pattern && glob_matches(*pattern, url)) return {};
    }
  }
  return fail("Not allowed to open URL " + std::string(url));
}

}  // namespace tw
