/*
 * Turns grant-set rows into lookup tables and answers which grants apply to a caller. For each
 * set, resolve_grant_sets compiles the labels and contexts, expands the permission names through
 * the manifests, then files grants under command keys. resolve_grants later reads that table with
 * the caller's labels and page URL. One defective pattern or name fails the whole resolution, so
 * no partial table is returned.
 */
#include "context/grant_resolution.hpp"

#include <fmt/format.h>

#include "context/words.hpp"

namespace tw {
namespace {

// "core:window" is addressed as "window" in command keys.
std::string_view key_module(std::string_view module) {
  // Drops the five bytes of "core:"; a name without that prefix, such as "opener", passes
  // unchanged.
  return module.starts_with("core:") ? module.substr(5) : module;
}

// An empty list compiles to no patterns, and resolve_grants then finds no match through it.
Result<std::vector<GlobPattern>> compile_labels(std::string_view labels) {
  std::vector<GlobPattern> out;
  for (auto label : split_words(labels)) {
    auto glob = compile_glob(label);
    if (!glob) return fail(glob.error());
    out.push_back(std::move(*glob));
  }
  return out;
}

// `permission` points into the manifests, which must stay alive and unchanged while this is in
// use.
struct QualifiedPermission {
  std::string module;
  const Permission* permission;
};

// Expands "module:permission" and "module:default" (a default set may name other default sets).
Status expand(const ModuleManifests& manifests, std::string_view qualified, std::vector<QualifiedPermission>& out) {
  // Splits at the last colon because module names may hold one: "core:window:allow-close" gives
  // module "core:window" and id "allow-close".
  auto colon = qualified.rfind(':');
  if (colon == std::string_view::npos) return fail(fmt::format("unqualified permission `{}`", qualified));
  auto module_name = qualified.substr(0, colon);
  auto id = qualified.substr(colon + 1);
  auto module = manifests.find(module_name);
  if (module == manifests.end()) return fail(fmt::format("unknown module in `{}`", qualified));
  if (id == "default") {
    // Relies on default_set being present, as build_module_manifests makes it for each module,
    // even one with no default members.
    for (const auto& member : module->second.default_set->permissions) {
      // A member without a colon belongs to this module: under "opener", "allow-open" becomes
      // "opener:allow-open", while "core:window:default" is passed on as written.
      std::string name = member.find(':') == std::string::npos ? fmt::format("{}:{}", module_name, member) : member;
      if (auto s = expand(manifests, name, out); !s) return s;
    }
    return {};
  }
  auto p = module->second.permissions.find(id);
  if (p == module->second.permissions.end()) return fail(fmt::format("unknown permission `{}`", qualified));
  out.push_back({std::string(module_name), &p->second});
  return {};
}

}  // namespace

Result<GrantContext> remote_grant_context(std::string_view pattern_text) {
  auto init = parse_url_pattern_string(pattern_text);
  if (!init) return fail(init.error());
  // The wildcards must go in before compilation, which sees only the finished parts. A path of "/"
  // is widened too, but a longer one such as "/docs" is kept.
  for (auto part : {UrlComponent::Search, UrlComponent::Hash}) {
    auto& value = (*init)[part];
    if (!value || value->empty()) value.emplace("*");
  }
  auto& path = (*init)[UrlComponent::Pathname];
  if (!path || path->empty() || *path == "/") path.emplace("*");
  auto pattern = compile_url_pattern(*init);
  if (!pattern) return fail(pattern.error());
  return GrantContext{false, std::string(pattern_text), std::move(*pattern)};
}

Result<ResolvedGrants> resolve_grant_sets(const ModuleManifests& manifests, std::span<const GrantSetRow> sets) {
  ResolvedGrants out;
  for (const auto& set : sets) {
    auto windows = compile_labels(set.windows);
    if (!windows) return fail(windows.error());
    auto webviews = compile_labels(set.webviews);
    if (!webviews) return fail(webviews.error());
    std::vector<GrantContext> contexts;
    // A default-constructed GrantContext is the local one. A set that is neither local nor has
    // remote patterns ends up with no contexts and so files no grants.
    if (set.local) contexts.push_back(GrantContext{});
    for (auto text : set.remote_patterns) {
      auto context = remote_grant_context(text);
      if (!context) return fail(context.error());
      contexts.push_back(std::move(*context));
    }
    std::vector<QualifiedPermission> permissions;
    for (auto qualified : split_words(set.permissions))
      if (auto s = expand(manifests, qualified, permissions); !s) return fail(s.error());
    for (const auto& [module, permission] : permissions) {
      // A permission with a scope but no commands adds its entries to the module's global scope;
      // the set's labels and contexts play no part in that.
      if (permission->allow_commands.empty() && permission->scope_allow) {
        auto& scope = out.global_scopes[std::string(key_module(module))];
        scope.allow.insert(scope.allow.end(), permission->scope_allow->begin(), permission->scope_allow->end());
      }
      for (const auto& command : permission->allow_commands) {
        // For module "core:window" and command "set_title" the key is "plugin:window|set_title".
        // Callers of resolve_grants must use this same form.
        auto& grants = out.permitted[fmt::format("plugin:{}|{}", key_module(module), command)];
        // One grant per context: a local set with two remote patterns files three for each
        // command. Sets naming the same command append to the same list.
        for (const auto& context : contexts) grants.push_back({context, *windows, *webviews, std::nullopt});
      }
    }
  }
  return out;
}

// The returned pointers lead into `table` and hold only while its grants stay in place.
std::vector<const CommandGrant*> resolve_grants(const PermittedCommands& table, std::string_view key,
                                                const GrantQuery& caller) {
  std::vector<const CommandGrant*> out;
  auto it = table.find(key);
  if (it == table.end()) return out;
  auto any_matches = [](const std::vector<GlobPattern>& patterns, std::string_view label) {
    for (const auto& p : patterns)
      if (glob_matches(p, label)) return true;
    return false;
  };
  for (const auto& grant : it->second) {
    // A local grant needs a caller without a remote URL; a remote grant needs a URL that matches
    // its pattern. Neither kind stands in for the other.
    bool context_ok = grant.context.local ? caller.remote_url == nullptr
                                          : caller.remote_url && url_pattern_matches(grant.context.pattern, *caller.remote_url);
    // Either label is enough, and a grant matching by both is still listed once.
    if (context_ok && (any_matches(grant.webviews, caller.webview) || any_matches(grant.windows, caller.window)))
      out.push_back(&grant);
  }
  return out;
}

}  // namespace tw
