/*
 * Checks who may call what: a call is judged by its webview, its window, the URL of the calling
 * page, the command and, for emitted events, the event name in the arguments. The tests use the
 * grants of the real application context, so a change to those grants shows up here. A table
 * covers the whole decision first; then come its parts on their own, which are the lookup of
 * grants, the links the opener accepts and the rule for the application's own pages. The last test
 * sends calls through the headless host to show that the check stands before the commands there as
 * well.
 */
#include "json/json.hpp"
#include "shell/permission_check.hpp"

#include <gtest/gtest.h>

#include "shell/app_context_instance.hpp"
#include "shell/headless_host.hpp"

namespace tw {
namespace {

constexpr const char* kLocal = "twapp://localhost/index.html";
// Has a path, a query and a fragment, so that rules for remote pages are tried on a full URL and
// not just on a bare host.
constexpr const char* kRemote = "https://example.com/article?id=1#top";
constexpr const char* kQuizlet = "https://quizlet.com/123/biology-flash-cards/";

const PermissionAuthority& authority() { return shell_app_context().value().permissions; }

// Arguments of an emit call. The event name decides whether a remote page's emit passes; the
// payload is there so that the host test can find it again in the recorded event.
nlohmann::json emitting(const char* event) { return {{"event", event}, {"payload", {{"x", 1}}}}; }

// A row is one call and its expected answer. Neighbouring rows mostly differ in one field, so a
// failure points at the rule that changed. When a grant is added or removed, change the row here
// together with it.
TEST(PermissionCheck, CallsAreAllowedOrRefusedByWebviewWindowOriginAndCommand) {
  struct Row {
    const char* webview;
    const char* window;
    const char* origin;
    const char* command;
    nlohmann::json args;
    bool allowed;
  };
  // An empty object has no event name. A remote import page that emits with it is refused, while
  // the plugin commands that take no event ignore it.
  const nlohmann::json none = nlohmann::json::object();
  // Two kinds of command behave differently. A plain one such as greet needs only one of the
  // application's own pages, whatever the webview: web-embed may call it from kLocal but not from
  // kRemote. A plugin command also needs a grant for the webview or window, so web-embed is
  // refused plugin:window|show even from kLocal. For web-import, kRemote may emit web-page-extract
  // but not quizlet-text, as the grant for remote pages lists its events; from kLocal the same
  // window may emit any name the table tries.
  const Row rows[] = {
      // The main window's own page.
      {"main", "main", kLocal, "plugin:window|set_focus", none, true},
      {"main", "main", kLocal, "plugin:window|show", none, true},
      {"main", "main", kLocal, "plugin:window|close", none, false},
      {"main", "main", kLocal, "plugin:dialog|open", none, false},
      {"main", "main", kLocal, "plugin:opener|open_url", none, true},
      {"main", "main", kLocal, "plugin:opener|open_path", none, false},
      {"main", "main", kLocal, "plugin:os|hostname", none, false},
      {"main", "main", kLocal, "plugin:event|listen", none, true},
      {"main", "main", kLocal, "plugin:event|emit", emitting("anything"), true},
      {"main", "main", kLocal, "plugin:unknown|thing", none, false},
      {"main", "main", kLocal, "greet", none, true},
      // Pages that are not the application's own, in the main window.
      {"main", "main", kRemote, "greet", none, false},
      {"main", "main", kRemote, "plugin:window|show", none, false},
      {"main", "main", "http://localhost:1420/", "greet", none, false},
      {"main", "main", "twapp://elsewhere.example/index.html", "greet", none, false},
      {"main", "main", "about:blank", "greet", none, false},
      // Files of the data folder shown as documents are not the application's pages.
      {"main", "main", "twfile://localhost/course/notes.svg", "greet", none, false},
      {"main", "main", "twraster://localhost/tile", "greet", none, false},
      {"main", "main", "", "greet", none, false},
      // The child webview inside the main window matches no grant.
      {"web-embed", "main", kLocal, "plugin:event|emit", emitting("x"), false},
      {"web-embed", "main", kLocal, "plugin:window|show", none, false},
      {"web-embed", "main", kLocal, "greet", none, true},
      {"web-embed", "main", kRemote, "greet", none, false},
      {"web-embed", "main", kRemote, "plugin:event|emit", emitting("web-page-extract"), false},
      // Web import: any HTTP(S) page may send only the window's result events.
      {"web-import", "web-import", kRemote, "plugin:event|emit", emitting("web-page-extract"), true},
      {"web-import", "web-import", "http://example.com/", "plugin:event|emit", emitting("web-page-challenge"), true},
      {"web-import", "web-import", kRemote, "plugin:event|emit", emitting("session-ended"), false},
      {"web-import", "web-import", kRemote, "plugin:event|emit", emitting("quizlet-text"), false},
      {"web-import", "web-import", kRemote, "plugin:event|emit", none, false},
      {"web-import", "web-import", kRemote, "plugin:event|listen", none, false},
      {"web-import", "web-import", kRemote, "plugin:window|show", none, false},
      {"web-import", "web-import", kRemote, "greet", none, false},
      {"web-import", "web-import", "file:///tmp/page.html", "plugin:event|emit", emitting("web-page-extract"), false},
      {"web-import", "web-import", "ftp://example.com/", "plugin:event|emit", emitting("web-page-extract"), false},
      {"web-import", "web-import", kLocal, "plugin:event|emit", emitting("anything"), true},
      {"web-import", "web-import", kLocal, "greet", none, true},
      {"web-import", "web-import", kLocal, "plugin:event|listen", none, false},
      // Quizlet import: pages of the site and its subdomains over HTTPS only.
      {"quizlet-import", "quizlet-import", kQuizlet, "plugin:event|emit", emitting("quizlet-text"), true},
      {"quizlet-import", "quizlet-import", "https://www.quizlet.com/x", "plugin:event|emit", emitting("quizlet-challenge"),
       true},
      {"quizlet-import", "quizlet-import", "https://accounts.google.com/o/oauth2", "plugin:event|emit",
       emitting("quizlet-text"), false},
      {"quizlet-import", "quizlet-import", "http://quizlet.com/x", "plugin:event|emit", emitting("quizlet-text"), false},
      {"quizlet-import", "quizlet-import", kQuizlet, "plugin:event|emit", emitting("web-page-extract"), false},
      {"quizlet-import", "quizlet-import", kQuizlet, "greet", none, false},
      {"quizlet-import", "quizlet-import", kLocal, "greet", none, true},
      // The webview label is tried before the window label: the main view's grants follow webview main.
      {"main", "web-import", kLocal, "plugin:window|show", none, true},
      {"other", "quizlet-import", kRemote, "plugin:event|emit", emitting("quizlet-text"), false},
  };
  for (const auto& r : rows) {
    auto result = check_permission(authority(), {r.webview, r.window, r.origin}, r.command, r.args);
    // Names the whole call with its arguments, since rows that differ only in the event would look
    // alike in a failure message.
    std::string where = std::string(r.webview) + " / " + r.window + " / " + r.origin + " / " + r.command + " " + r.args.dump();
    if (r.allowed) {
      // gtest evaluates the streamed text only when the expectation fails, so error() is not read
      // from a result that holds no error.
      EXPECT_TRUE(result.has_value()) << where << ": " << result.error();
    } else {
      // Must be an ASSERT: the next line reads error(), which a call allowed by mistake does not
      // have. The rows after it are then not tried.
      ASSERT_FALSE(result.has_value()) << where;
      // The message names the command alone and is the same whether the webview, the page or the
      // event was at fault.
      EXPECT_EQ(result.error(), std::string("Command ") + r.command + " not allowed by ACL") << where;
    }
  }
}

TEST(PermissionCheck, OpenUrlFromTheMainPageCarriesBothGrants) {
  GrantQuery caller{"main", "main", nullptr};
  // The lookup returns both matching grants instead of stopping at the first.
  EXPECT_EQ(resolve_grants(authority().permitted, "plugin:opener|open_url", caller).size(), 2u);
  // A command without a grant gives an empty list, which agrees with the refused close row of the
  // table.
  EXPECT_EQ(resolve_grants(authority().permitted, "plugin:window|close", caller).size(), 0u);
}

TEST(PermissionCheck, TheOpenerOpensOnlyMailTelephoneAndWebLinks) {
  for (const char* url : {"mailto:someone@example.com", "tel:+15550100", "http://example.com/", "https://example.com/x"})
    EXPECT_TRUE(check_opener_url(authority(), url).has_value()) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "twfile://localhost/x", "ftp://example.com/",
                          "HTTPS://example.com/", "smb://server/share"})
    EXPECT_EQ(check_opener_url(authority(), url).error(), std::string("Not allowed to open URL ") + url);
}

TEST(PermissionCheck, OneRuleForTheApplicationsOwnPages) {
  // Here the letter case of the scheme does not matter, so TWAPP is accepted.
  for (const char* url : {"twapp://localhost/index.html", "twapp://localhost/", "TWAPP://localhost/x"})
    EXPECT_TRUE(is_local_origin(url)) << url;
  // The host must be localhost in lower case, and localhost under another scheme is not enough:
  // twfile and twraster pages are refused as well. Empty and unparsable text gives false, not an
  // error.
  for (const char* url : {"twapp://other/index.html", "twapp://LOCALHOST/x", "https://localhost/", "http://localhost:1420/", "about:blank",
                          "file:///index.html", "", "tarnwell://open", "not a url",
                          "twfile://localhost/a.svg", "twraster://localhost/1/2"})
    EXPECT_FALSE(is_local_origin(url)) << url;
}

TEST(PermissionCheck, TheHeadlessHostChecksEveryCall) {
  HeadlessHost host;
  auto remote = host.call("greet", {{"name", "x"}}, CallOrigin{"web-import", "web-import", "https://example.com"});
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error(), "Command greet not allowed by ACL");
  // Without a CallOrigin the host takes the call as coming from the application's own page, so the
  // same greet passes.
  auto local = host.call("greet", {{"name", "x"}});
  ASSERT_TRUE(local.has_value()) << local.error();
  EXPECT_EQ(std::get<nlohmann::json>(*local), "Hello, x! You've been greeted from C++!");
  // The shell's own commands take the same way as in a window: checked, then answered by the shell.
  const CallOrigin import_page{"web-import", "web-import", "https://example.com/page"};
  auto emit = host.call("plugin:event|emit", emitting("web-page-extract"), import_page);
  ASSERT_TRUE(emit.has_value()) << emit.error();
  // Guards the indexing below, and shows that the greet calls before it left no event behind.
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].name, "web-page-extract");
  EXPECT_EQ(host.events()[0].payload, nlohmann::json({{"x", 1}}));
  // The import page's grant covers its events only; the same command passes below from the default
  // origin.
  EXPECT_EQ(host.call("plugin:app|version", nlohmann::json::object(), import_page).error(),
            "Command plugin:app|version not allowed by ACL");
  auto version = host.call("plugin:app|version");
  ASSERT_TRUE(version.has_value()) << version.error();
  EXPECT_EQ(std::get<nlohmann::json>(*version), shell_app_context()->package.version.to_string());
  // Without windows, a window request changes nothing and is answered.
  EXPECT_TRUE(host.call("plugin:window|show").has_value());
}

}  // namespace
}  // namespace tw
