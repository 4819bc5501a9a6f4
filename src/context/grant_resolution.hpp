#pragma once
// Turns the grant sets into the permitted-command table and the global scopes.
#include <span>

#include "context/app_settings.hpp"
#include "context/permissions.hpp"

namespace tw {

struct ResolvedGrants {
  PermittedCommands permitted;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
};

// Errors name the defective pattern or permission of the built-in table.
Result<ResolvedGrants> resolve_grant_sets(const ModuleManifests& manifests, std::span<const GrantSetRow> sets);

// A remote grant context. An absent or empty search or fragment, and an absent or empty path or "/",
// accept anything, so "https://*" covers every HTTPS page.
Result<GrantContext> remote_grant_context(std::string_view pattern_text);

}  // namespace tw
