/*
 * Pins the permission data of the built-in context: how many manifests, permissions and grants
 * there are, what single entries hold, which commands are permitted to whom, and which addresses
 * the remote patterns match. All but the last test read one shared context, built on first use and
 * never changed. The numbers and tables are exact, so a change to the grants or manifests has to
 * be repeated here.
 */
#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/grant_resolution.hpp"

namespace tw {
namespace {

// Built on the first call and kept for the rest of the run. It is handed out as const, so no test
// can alter what the next one reads.
const AppContext& context() {
  static const AppContext ctx = build_app_context(nullptr).value();
  return ctx;
}

std::size_t permission_count() {
  std::size_t n = 0;
  for (const auto& [name, m] : context().permissions.manifests) n += m.permissions.size();
  return n;
}

TEST(PermissionData, CountsOfManifestsKeysAndGrants) {
  const auto& auth = context().permissions;
  EXPECT_EQ(auth.manifests.size(), 16u);
  EXPECT_EQ(permission_count(), 407u);
  EXPECT_EQ(auth.permitted.size(), 124u);
  // Grants are counted apart from keys because one command may have several. Of the 131, emit
  // holds 7 and open_url 2, which leaves 122 for the other 122 keys.
  std::size_t grants = 0;
  for (const auto& [key, list] : auth.permitted) grants += list.size();
  EXPECT_EQ(grants, 131u);
  EXPECT_EQ(auth.permitted.at("plugin:event|emit").size(), 7u);
  EXPECT_TRUE(auth.denied.empty());
  EXPECT_TRUE(auth.command_scopes.empty());
}

TEST(PermissionData, ManifestsFollowTheNamingRuleWithItsExceptions) {
  const auto& manifests = context().permissions.manifests;
  // Usually the command is the identifier without its prefix and with underscores for hyphens, as
  // allow-set-focus gives set_focus below. Here ask and confirm both act on the command message
  // instead.
  const auto& dialog = manifests.at("dialog").permissions;
  EXPECT_EQ(dialog.size(), 10u);
  EXPECT_EQ(dialog.at("allow-ask").allow_commands, std::vector<std::string>{"message"});
  EXPECT_EQ(dialog.at("deny-confirm").deny_commands, std::vector<std::string>{"message"});

  const auto& opener = manifests.at("opener").permissions;
  EXPECT_EQ(opener.size(), 7u);
  // This permission names no command at all and only brings a scope. The same four addresses turn
  // up again as the global scope of opener in the grant test.
  const auto& urls = opener.at("allow-default-urls");
  EXPECT_TRUE(urls.allow_commands.empty());
  EXPECT_TRUE(urls.deny_commands.empty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  EXPECT_EQ(nlohmann::json(*urls.scope_allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_FALSE(opener.contains("deny-default-urls"));

  const auto& window = manifests.at("core:window").permissions;
  EXPECT_EQ(window.at("allow-set-focus").allow_commands, std::vector<std::string>{"set_focus"});
  EXPECT_EQ(window.at("deny-set-focus").deny_commands, std::vector<std::string>{"set_focus"});
  // Byte order puts every allow- before every deny-.
  EXPECT_EQ(window.begin()->first.substr(0, 6), "allow-");
  EXPECT_EQ(window.rbegin()->first.substr(0, 5), "deny-");

  // Returns a copy of the list, and reads default_set without a check, so the module asked for
  // must have a default set.
  auto defaults = [&](const char* module) { return manifests.at(module).default_set->permissions; };
  auto has = [](const std::vector<std::string>& v, const char* id) { return std::ranges::find(v, id) != v.end(); };
  EXPECT_FALSE(has(defaults("os"), "allow-hostname"));
  EXPECT_FALSE(has(defaults("opener"), "allow-open-path"));
  EXPECT_EQ(defaults("deep-link"), std::vector<std::string>{"allow-get-current"});
  EXPECT_EQ(defaults("core").size(), 9u);
  EXPECT_EQ(defaults("core").front(), "core:path:default");
  for (const auto& [name, m] : manifests) {
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());
    // Every default member exists in its module (core's members name other modules' sets).
    for (const auto& member : m.default_set->permissions) {
      if (name == "core") continue;
      EXPECT_TRUE(m.permissions.contains(member)) << name << " " << member;
    }
  }
}

TEST(PermissionData, GrantRowsAreAsConfigured) {
  const auto& permitted = context().permissions.permitted;
  const auto& emit = permitted.at("plugin:event|emit");
  // Columns are the context, the first window pattern and the first webview pattern, with an empty
  // text for an empty list. Rows are compared by position, so a new emit grant needs a row at its
  // own place here and a new count of 7 in the counts test.
  const char* expected[][3] = {
      {"local", "", "main"},
      {"local", "quizlet-import", ""},
      {"https://quizlet.com/*", "quizlet-import", ""},
      {"https://*.quizlet.com/*", "quizlet-import", ""},
      {"local", "web-import", ""},
      {"https://*", "web-import", ""},
      {"http://*", "web-import", ""},
  };
  for (std::size_t i = 0; i < emit.size(); ++i) {
    const auto& g = emit[i];
    // A local grant is shown as the word local; only a remote one is compared by its pattern text.
    EXPECT_EQ(g.context.local ? std::string("local") : g.context.pattern_text, expected[i][0]) << i;
    EXPECT_EQ(g.windows.empty() ? std::string() : g.windows[0].text, expected[i][1]) << i;
    EXPECT_EQ(g.webviews.empty() ? std::string() : g.webviews[0].text, expected[i][2]) << i;
    EXPECT_FALSE(g.scope_id.has_value());
  }
  EXPECT_EQ(permitted.at("plugin:opener|open_url").size(), 2u);
  // Apart from emit, every command is granted to local pages in the webview main alone. The size
  // is asserted first because webviews[0] is read after it.
  for (const auto& [key, grants] : permitted) {
    if (key == "plugin:event|emit") continue;
    for (const auto& g : grants) {
      EXPECT_TRUE(g.context.local) << key;
      EXPECT_TRUE(g.windows.empty()) << key;
      ASSERT_EQ(g.webviews.size(), 1u) << key;
      EXPECT_EQ(g.webviews[0].text, "main") << key;
    }
  }
  for (const char* key : {"plugin:window|set_focus", "plugin:window|show", "plugin:app|shell_version",
                          "plugin:deep-link|get_current", "plugin:webview|internal_toggle_devtools"})
    EXPECT_TRUE(permitted.contains(key)) << key;
  // A command that is not granted has no key here. It is not listed as denied either, since the
  // denied map is empty.
  for (const char* key : {"plugin:window|close", "plugin:dialog|open", "plugin:dialog|message", "plugin:opener|open_path",
                          "plugin:os|hostname", "plugin:deep-link|register", "plugin:webview|create_webview"})
    EXPECT_FALSE(permitted.contains(key)) << key;

  // Only one module has a global scope. Its deny list is empty, so the four allowed addresses are
  // all it holds.
  const auto& scopes = context().permissions.global_scopes;
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(nlohmann::json(scopes.at("opener").allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_TRUE(scopes.at("opener").deny.empty());
}

TEST(PermissionData, RemotePatternsAcceptAndRefuseAsIntended) {
  struct Row {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // Scheme and host must both fit. The path wildcard also covers an address without a path, which
  // parses to the path "/", and a query or fragment does not prevent a match. In the host, "*."
  // needs a label and a dot before the domain, so neither the bare domain nor a longer name with
  // the same ending fits. A matching address inside another site's query counts for nothing.
  const Row rows[] = {
      {"https://*", "https://example.com/", true},
      {"https://*", "https://example.com/a/b?x=1#y", true},
      {"https://*", "http://example.com/", false},
      {"https://*", "file:///etc/passwd", false},
      {"http://*", "http://example.com/page", true},
      {"http://*", "https://example.com/page", false},
      {"https://quizlet.com/*", "https://quizlet.com/123/cards/", true},
      {"https://quizlet.com/*", "https://quizlet.com", true},
      {"https://quizlet.com/*", "https://quizlet.com/x?y#z", true},
      {"https://quizlet.com/*", "http://quizlet.com/x", false},
      {"https://quizlet.com/*", "https://www.quizlet.com/x", false},
      {"https://quizlet.com/*", "https://quizlet.com.evil.example/x", false},
      {"https://*.quizlet.com/*", "https://www.quizlet.com/x", true},
      {"https://*.quizlet.com/*", "https://quizlet.com/x", false},
      {"https://*.quizlet.com/*", "https://evilquizlet.com/x", false},
      {"https://*.quizlet.com/*", "https://accounts.google.com/?next=https://www.quizlet.com/", false},
  };
  for (const auto& r : rows) {
    // Inside this loop the local name hides the function context() above.
    auto context = remote_grant_context(r.pattern).value();
    EXPECT_EQ(url_pattern_matches(context.pattern, std::string_view(r.url)), r.matches) << r.pattern << " vs " << r.url;
  }
}

}  // namespace
}  // namespace tw
