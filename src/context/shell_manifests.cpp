/*
 * Expands the compact module rows into permission manifests keyed by module name. Commands,
 * aliases and the scope permission all end up in one map per module, keyed by identifier, which
 * resolve_grant_sets later searches.
 */
#include "context/shell_manifests.hpp"

#include "context/words.hpp"

namespace tw {
namespace {

// The first permission under an identifier stays; emplace ignores a later duplicate.
void add_permission(PermissionManifest& manifest, Permission p) {
  std::string key = p.identifier;
  manifest.permissions.emplace(std::move(key), std::move(p));
}

// The allow- and deny- twins of `name`, both naming `command`.
void add_pair(PermissionManifest& manifest, std::string_view name, std::string_view command) {
  add_permission(manifest, {permission_identifier("allow-", name), {std::string(command)}, {}, {}, {}});
  add_permission(manifest, {permission_identifier("deny-", name), {}, {std::string(command)}, {}, {}});
}

}  // namespace

// "allow-" with "set_title" gives "allow-set-title". Only the identifier is rewritten; the command
// lists keep the underscore.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

ModuleManifests build_module_manifests(std::span<const ShellModuleRow> modules) {
  ModuleManifests manifests;
  for (const auto& row : modules) {
    PermissionManifest m;
    PermissionSet defaults{"default", "", {}};
    for (auto member : split_words(row.default_set)) defaults.permissions.emplace_back(member);
    // Set even when the row lists no members, since expanding "module:default" reads it without a
    // check.
    m.default_set = std::move(defaults);
    for (auto command : split_words(row.commands)) add_pair(m, command, command);
    for (auto alias : split_words(row.aliases)) {
      // "ask=message" gives allow-ask and deny-ask, both for command "message". Without "=", eq +
      // 1 wraps to 0 and the whole word serves as name and command.
      auto eq = alias.find('=');
      add_pair(m, alias.substr(0, eq), alias.substr(eq + 1));
    }
    if (!row.scope_permission.empty()) {
      std::vector<nlohmann::json> urls;
      for (auto url : split_words(row.scope_urls)) urls.push_back({{"url", url}});
      // No commands but a scope present is how resolve_grant_sets recognises a global scope.
      add_permission(m, {std::string(row.scope_permission), {}, {}, std::move(urls), std::nullopt});
    }
    manifests.emplace(std::string(row.name), std::move(m));
  }
  return manifests;
}

}  // namespace tw
