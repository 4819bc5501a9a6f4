#pragma once
// The shell's permission data: the manifests of its core modules and plug-ins, and the table of which
// windows, webviews and pages may call each `plugin:` command.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/glob.hpp"
#include "core/url_pattern.hpp"
#include "json/json.hpp"

namespace tw {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // declared order
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, Permission, std::less<>> permissions;  // byte order of identifiers
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
};

using ModuleManifests = std::map<std::string, PermissionManifest, std::less<>>;

// Local: the application's own pages. Remote: pages whose URL matches the pattern.
struct GrantContext {
  bool local = true;
  std::string pattern_text;
  UrlPattern pattern;
};

struct CommandGrant {
  GrantContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

// Command key ("plugin:" + module + "|" + command) to its grants, in byte order of the keys.
using PermittedCommands = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionAuthority {
  ModuleManifests manifests;
  PermittedCommands permitted;
  PermittedCommands denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
};

// The caller as the check sees it; `remote_url` is absent for the application's own pages.
struct GrantQuery {
  std::string_view window;
  std::string_view webview;
  const Url* remote_url = nullptr;
};

// The grants under `key` that apply to the caller; empty when none does (or the key is unknown).
std::vector<const CommandGrant*> resolve_grants(const PermittedCommands& table, std::string_view key,
                                                const GrantQuery& caller);

}  // namespace tw
