/*
 * Turns the built-in settings into one AppContext and stops at the first value that does not
 * parse. The development URL, version and plug-in settings are checked before the context is
 * filled. Permission data comes last, manifests before grants, because the grant sets are resolved
 * by looking names up in the manifests. A failure returns only the error, so no half-filled
 * context gets out.
 */
#include "context/app_context.hpp"

#include <fmt/format.h>

#include "context/grant_resolution.hpp"
#include "context/shell_manifests.hpp"
#include "core/encoding.hpp"
#include "context/window_icon.hpp"

namespace tw {
namespace {

bool loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// The update manifest must come over HTTPS; plain HTTP only from this machine (tests).
Result<std::vector<std::string>> update_endpoints(std::string_view endpoint) {
  // No endpoint is a valid setting and gives an empty list, not an error.
  if (endpoint.empty()) return std::vector<std::string>{};
  auto url = parse_url(endpoint);
  if (!url) return fail(fmt::format("update endpoint `{}`: {}", endpoint, url.error()));
  if (url->scheme != "https" && !(url->scheme == "http" && loopback_host(url->hostname())))
    return fail(fmt::format("update endpoint `{}`: not an HTTPS address", endpoint));
  return std::vector<std::string>{url->href()};
}

Result<nlohmann::json> plugin_settings(const AppSettings& s) {
  // The endpoint is checked even when the key is empty, and the key even when there is no
  // endpoint.
  auto endpoints = update_endpoints(s.update_endpoint);
  if (!endpoints) return fail(endpoints.error());
  // The decoded bytes are dropped: this only proves that the text is base64. The text itself is
  // what goes into the settings below.
  if (!s.updater_pubkey.empty()) {
    if (auto key = base64_decode_strict(s.updater_pubkey); !key) return fail("updater public key: " + key.error());
  }
  nlohmann::json plugins = nlohmann::json::object();
  // The braces make this a JSON array holding one string, not a bare string.
  plugins["deep-link"]["desktop"]["schemes"] = {s.deep_link_scheme};
  plugins["updater"]["endpoints"] = *endpoints;
  plugins["updater"]["pubkey"] = s.updater_pubkey;
  return plugins;
}

std::vector<std::string> strings(std::span<const std::string_view> views) { return {views.begin(), views.end()}; }

}  // namespace

Result<AppContext> build_app_context(const AssetProvider* assets) { return build_app_context(built_in_settings(), assets); }

Result<AppContext> build_app_context(const AppSettings& s, const AssetProvider* assets) {
  auto dev_url = parse_url(s.dev_url);
  if (!dev_url) return fail(fmt::format("development URL `{}`: {}", s.dev_url, dev_url.error()));
  auto version = parse_semver(s.version);
  if (!version) return fail(version.error());
  auto plugins = plugin_settings(s);
  if (!plugins) return fail(plugins.error());

  AppContext ctx;
  ctx.config = Configuration{
      .product_name = std::string(s.product_name),
      .version = std::string(s.version),
      .identifier = std::string(s.identifier),
      .windows = {s.windows.begin(), s.windows.end()},
      .content_security_policy = std::nullopt,
      .asset_scope = {std::string(s.asset_scope)},
      .global_script_interface = true,
      .dev_url = std::move(*dev_url),
      .frontend_dist = std::string(s.frontend_dist),
      .packaging_icons = strings(s.packaging_icons),
      .plugins = std::move(*plugins),
  };
  // Only the pointer is kept, so the provider must outlive the context.
  ctx.assets = assets;
  ctx.default_window_icon = default_window_icon_rgba();
  ctx.package = PackageInfo{std::string(s.product_name), std::move(*version), std::string(s.authors),
                            std::string(s.description), std::string(s.package_name)};
  ctx.permissions.manifests = build_module_manifests(s.shell_modules);
  // Reads the manifests just stored in the context; a permission naming a module without a
  // manifest fails here.
  auto grants = resolve_grant_sets(ctx.permissions.manifests, s.grant_sets);
  if (!grants) return fail(grants.error());
  ctx.permissions.permitted = std::move(grants->permitted);
  ctx.permissions.global_scopes = std::move(grants->global_scopes);
  return ctx;
}

}  // namespace tw
