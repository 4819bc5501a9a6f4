/*
 * Checks the context that build_app_context assembles from the built-in settings: the configured
 * values, the updater endpoints, the ordering of release versions and the errors for defective
 * settings. The first three tests use the overload that takes only a pointer. The last one copies
 * built_in_settings(), changes one field and hands the copy to the overload that takes settings.
 * No test keeps a context for another, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "context/app_context.hpp"

namespace tw {
namespace {

TEST(AppContext, HoldsTheConfiguredValues) {
  auto ctx = build_app_context(nullptr).value();
  EXPECT_EQ(ctx.config.product_name, "Tarnwell");
  EXPECT_EQ(ctx.config.identifier, "com.tarnwell.desktop");
  // An assertion rather than an expectation, because windows[0] is read next and must exist.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& main = ctx.config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.drag_drop_enabled);
  EXPECT_EQ(main.width, 1100);
  EXPECT_EQ(main.height, 720);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_FALSE(ctx.config.content_security_policy.has_value());
  EXPECT_EQ(ctx.config.asset_scope, std::vector<std::string>{"$APPDATA/**"});
  EXPECT_EQ(ctx.config.dev_url.href(), "http://localhost:1420/");
  EXPECT_EQ(ctx.config.plugins["deep-link"]["desktop"]["schemes"], nlohmann::json::array({"tarnwell"}));
  EXPECT_EQ(ctx.package.version.to_string(), "1.1.34");
  EXPECT_EQ(ctx.package.package_name, "tarnwell-desktop");
  EXPECT_EQ(ctx.default_window_icon.size(), std::size_t{kWindowIconSize * kWindowIconSize * 4});
}

TEST(AppContext, TestBuildsNeverPointTheUpdaterOutside) {
  auto ctx = build_app_context(nullptr).value();
  for (const auto& endpoint : ctx.config.plugins["updater"]["endpoints"]) {
    auto url = parse_url(endpoint.get<std::string>()).value();
    EXPECT_TRUE(url.hostname() == "127.0.0.1" || url.hostname() == "localhost") << url.href();
  }
}

TEST(AppContext, ReleasesCompareAgainstThePackageVersion) {
  auto ctx = build_app_context(nullptr).value();
  // An offered release counts only when strictly greater, so the running version itself is not
  // newer. The minor number decides before the patch number: 1.2.0 beats 1.1.34 although 0 is less
  // than 34.
  auto newer = [&](const char* offered) {
    return semver_compare(parse_semver(offered).value(), ctx.package.version) == std::strong_ordering::greater;
  };
  EXPECT_FALSE(newer("1.1.34"));
  EXPECT_FALSE(newer("1.1.33"));
  EXPECT_TRUE(newer("1.1.35"));
  EXPECT_TRUE(newer("1.2.0"));
}

TEST(AppContext, DefectiveBuiltInValuesStopTheBuild) {
  const AppSettings& good = built_in_settings();
  struct Row {
    std::function<void(AppSettings&)> spoil;
    // Only the start of the error is compared. Rows ending in a colon and a space leave the detail
    // that follows open.
    std::string error;
  };
  // These tables are static so that the lambdas below can name them without a capture.
  static const std::string_view kBadPattern[] = {"https://h/(x)"};
  static const GrantSetRow kBadLabel[] = {{"x", "[main", "", true, {}, "core:event:allow-emit"}};
  static const GrantSetRow kBadUrlPattern[] = {{"x", "w", "", false, kBadPattern, "core:event:allow-emit"}};
  static const GrantSetRow kUnknownPermission[] = {{"x", "w", "", true, {}, "core:event:allow-fly"}};
  const Row rows[] = {
      {[](AppSettings& s) { s.version = "1.1"; }, "invalid semantic version `1.1`: expected major.minor.patch"},
      {[](AppSettings& s) { s.dev_url = "localhost/1420"; }, "development URL `localhost/1420`: invalid URL: "},
      {[](AppSettings& s) { s.grant_sets = kBadLabel; }, "invalid glob pattern `[main`: unclosed character class"},
      {[](AppSettings& s) { s.grant_sets = kBadUrlPattern; }, "invalid URL pattern component `/(x)`: "},
      {[](AppSettings& s) { s.grant_sets = kUnknownPermission; }, "unknown permission `core:event:allow-fly`"},
      {[](AppSettings& s) { s.update_endpoint = "http://updates.example/download/latest.json"; },
       "update endpoint `http://updates.example/download/latest.json`: not an HTTPS address"},
      {[](AppSettings& s) { s.updater_pubkey = "not base64!"; }, "updater public key: "},
  };
  for (const auto& r : rows) {
    // Each row spoils a fresh copy, so the error can come only from that row's field.
    AppSettings s = good;
    r.spoil(s);
    auto ctx = build_app_context(s, nullptr);
    ASSERT_FALSE(ctx.has_value()) << r.error;
    EXPECT_TRUE(ctx.error().starts_with(r.error)) << ctx.error();
  }
  // The counterpart of the http row above: with https the same outside host is accepted and
  // becomes the first endpoint unchanged.
  AppSettings https = good;
  https.update_endpoint = "https://updates.example/download/latest.json";
  EXPECT_EQ(build_app_context(https, nullptr).value().config.plugins["updater"]["endpoints"][0],
            "https://updates.example/download/latest.json");
}

}  // namespace
}  // namespace tw
