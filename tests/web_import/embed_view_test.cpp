// The child view commands and the page window against the recording window shell.
#include <gmock/gmock.h>

#include "shell/stderr_capture.hpp"
#include "web_import/web_fixture.hpp"

namespace tw::web_import {
namespace {

using ::testing::ElementsAre;

// Gives a complete argument set, so a test names only what it cares about. Size and dpr stay
// fixed, which is why the recorded bounds end in "300 200".
nlohmann::json show_args(std::string url, double x = 10, double y = 20) {
  return {{"url", std::move(url)}, {"x", x}, {"y", y}, {"width", 300}, {"height", 200}, {"dpr", 2}};
}

using ChildView = WebImportTest;

// Follows one view through its life. The link last shown is remembered apart from the address the
// view has moved to, and that decides between showing again and navigating.
TEST_F(ChildView, ShowHideReshowCloseBackReload) {
  shell.set_scale(2);
  // The link is trimmed and normalised before use: scheme and host become lower case and the empty
  // path becomes "/".
  EXPECT_EQ(call_ok("web_view_show", show_args(" HTTPS://Example.COM ")), nullptr);
  auto v = shell.view("web-embed");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->visible);
  EXPECT_EQ(v->url, "https://example.com/");
  ASSERT_EQ(shell.requests("create").size(), 1u);
  // Position and size reach the shell as they were given, although both the window scale and dpr
  // are 2.
  EXPECT_EQ(shell.requests("create")[0].detail, "https://example.com/ 10 20 300 200");

  EXPECT_EQ(call_ok("web_view_hide"), nullptr);
  EXPECT_FALSE(shell.view("web-embed")->visible);
  // The same link again: shown where it was, no navigation, a "finished" event with where it is.
  EXPECT_TRUE(shell.child_follow("web-embed", "https://example.com/next"));
  // The text differs from the first call but normalises to the same link, so this counts as a
  // repeat. The view stays on /next, where the page went by itself, and only takes the new
  // position.
  EXPECT_EQ(call_ok("web_view_show", show_args("https://example.com", 1.5, 2.5)), nullptr);
  EXPECT_TRUE(shell.requests("navigate").empty());
  EXPECT_TRUE(shell.view("web-embed")->visible);
  EXPECT_EQ(shell.view("web-embed")->url, "https://example.com/next");
  EXPECT_EQ(shell.requests("bounds").back().detail, "1.5 2.5 300 200");
  EXPECT_EQ(events_named("web-embed-load").back().payload,
            (nlohmann::json{{"event", "finished"}, {"url", "https://example.com/next"}}));

  EXPECT_EQ(call_ok("web_view_back"), nullptr);
  EXPECT_EQ(shell.view("web-embed")->url, "https://example.com/");
  EXPECT_EQ(call_ok("web_view_reload"), nullptr);
  EXPECT_EQ(shell.requests("reload").size(), 1u);

  // Another link navigates the existing view.
  EXPECT_EQ(call_ok("web_view_show", show_args("https://other.example/")), nullptr);
  ASSERT_EQ(shell.requests("navigate").size(), 1u);
  EXPECT_EQ(shell.view("web-embed")->url, "https://other.example/");

  EXPECT_EQ(call_ok("web_view_close"), nullptr);
  EXPECT_FALSE(shell.view("web-embed"));
  // Closed: the remembered link is gone, so the same link creates the view anew.
  EXPECT_EQ(call_ok("web_view_show", show_args("https://other.example/")), nullptr);
  EXPECT_EQ(shell.requests("create").size(), 2u);
}

// Without a view the commands have nothing to act on and succeed before the main window matters.
// Showing has to create a child of that window, so it alone reports the window missing.
TEST_F(ChildView, WithoutAViewTheCommandsAnswerNullEvenWithoutMain) {
  shell.destroy("main");
  for (const char* command : {"web_view_hide", "web_view_reload", "web_view_back", "web_view_close"})
    EXPECT_EQ(call_ok(command), nullptr) << command;
  EXPECT_EQ(call_ok("web_view_set_bounds", {{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}}), nullptr);
  EXPECT_EQ(call_error("web_view_show", show_args("https://example.com/")), "main window not found");
}

// Loopback is caught in its less obvious spellings: a trailing dot, a subdomain of localhost and a
// bracketed IPv6 address with a port.
TEST_F(ChildView, RefusedLinksAndArguments) {
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"http://localhost./", "[web_invalid_url] that address can't be shown here"},
      {"http://app.localhost/", "[web_invalid_url] that address can't be shown here"},
      {"http://[::1]:3000/", "[web_invalid_url] that address can't be shown here"},
      {"ftp://x", "[web_invalid_url] only http(s) links can be imported"},
      {"nothing", "[web_invalid_url] invalid link"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error("web_view_show", show_args(c.url)), c.error) << c.url;
  // A missing argument is an error that names the field, not a position of zero.
  EXPECT_THAT(call_error("web_view_show", {{"url", "https://a.b/"}}), ::testing::HasSubstr("`x`"));
  EXPECT_TRUE(shell.requests("create").empty());
}

// Each fail_next spoils one request, so the same call can be repeated and succeed.
TEST_F(ChildView, ShellFailuresAreReplied) {
  shell.fail_next("create", "cannot create");
  EXPECT_EQ(call_error("web_view_show", show_args("https://a.b/")), "cannot create");
  ASSERT_EQ(call_ok("web_view_show", show_args("https://a.b/")), nullptr);
  shell.fail_next("navigate", "cannot navigate");
  EXPECT_EQ(call_error("web_view_show", show_args("https://c.d/")), "cannot navigate");
  // The failed navigation left the remembered link alone: showing a.b again does not navigate.
  EXPECT_EQ(call_ok("web_view_show", show_args("https://a.b/")), nullptr);
  // The one request counted is the failed navigation, which the shell records too. A second would
  // mean that c.d had been remembered despite failing.
  EXPECT_EQ(shell.requests("navigate").size(), 1u);
  shell.fail_next("hide", "cannot hide");
  EXPECT_EQ(call_error("web_view_hide", {}), "cannot hide");
}

// Navigation inside the view goes through a filter: loopback in any letter case and file links are
// refused, while about:blank and data pages may load.
TEST_F(ChildView, HandlersRefuseLoopbackFilesNewWindowsAndReportLoadsAndTitles) {
  ASSERT_EQ(call_ok("web_view_show", show_args("https://a.b/")), nullptr);
  EXPECT_FALSE(shell.child_follow("web-embed", "http://LocalHost/"));
  EXPECT_FALSE(shell.child_follow("web-embed", "file:///etc/passwd"));
  EXPECT_TRUE(shell.child_follow("web-embed", "about:blank"));
  EXPECT_TRUE(shell.child_follow("web-embed", "data:text/html,hi"));
  // A new window never opens inside the app. Web links are passed on to the opener and land in
  // `opened`, and the javascript link is dropped.
  shell.child_new_window("web-embed", "https://popup.example/x");
  shell.child_new_window("web-embed", "javascript:alert(1)");
  shell.child_new_window("web-embed", "http://blank.example/");
  {
    // The list of opened links is guarded by its own mutex and has to be read under it.
    std::lock_guard lock(opened_mutex);
    EXPECT_THAT(opened, ElementsAre("https://popup.example/x", "http://blank.example/"));
  }
  shell.child_title("web-embed", "Hello");
  std::vector<std::string> loads;
  for (auto& e : events_named("web-embed-load"))
    loads.push_back(e.payload["event"].get<std::string>() + " " + e.payload["url"].get<std::string>());
  // Each allowed load reports started and then finished. The two refused links are absent, so a
  // refusal sends no event.
  EXPECT_THAT(loads, ElementsAre("started https://a.b/", "finished https://a.b/", "started about:blank",
                                 "finished about:blank", "started data:text/html,hi", "finished data:text/html,hi"));
  EXPECT_EQ(events_named("web-embed-title").back().payload, (nlohmann::json{{"title", "Hello"}}));
}

using PageWindow = WebImportTest;

// Unlike the child view, this window accepts localhost and ::1. The first call builds it; later
// calls reuse it, changing the address and title.
TEST_F(PageWindow, OpensRetargetsAndReportsBuildFailures) {
  EXPECT_EQ(call_ok("open_web_page", {{"url", " http://LOCALHOST:8080/a "}, {"title", nullptr}}), nullptr);
  auto w = shell.view("web-original");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->url, "http://localhost:8080/a");
  EXPECT_EQ(w->title, "localhost");
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->bounds.width, 1100);
  EXPECT_EQ(w->bounds.height, 820);
  EXPECT_TRUE(w->window.init_script.empty());

  // One build after two calls shows the reuse, and the focus request brings the existing window
  // forward. A title with visible text is kept with its spaces.
  EXPECT_EQ(call_ok("open_web_page", {{"url", "https://[::1]/b"}, {"title", "  Kept  "}}), nullptr);
  EXPECT_EQ(shell.requests("build").size(), 1u);
  EXPECT_EQ(shell.view("web-original")->url, "https://[::1]/b");
  EXPECT_EQ(shell.view("web-original")->title, "  Kept  ");
  EXPECT_EQ(shell.requests("focus").size(), 1u);
  // A title of blanks counts as none, and the host name takes its place, as it did for null above.
  EXPECT_EQ(call_ok("open_web_page", {{"url", "https://x.y/"}, {"title", " "}}), nullptr);
  EXPECT_EQ(shell.view("web-original")->title, "x.y");

  EXPECT_EQ(call_error("open_web_page", {{"url", "ftp://x"}}), "[web_invalid_url] only http(s) links can be imported");
  shell.destroy("web-original");
  shell.fail_next("build", "no display");
  // The capture must begin before the call, because the message on stderr is the only sign of the
  // failure: the command itself still answers null, where the child view replies with the error.
  test::StderrCapture err;
  EXPECT_EQ(call_ok("open_web_page", {{"url", "https://x.y/"}}), nullptr);
  EXPECT_EQ(err.text(), "[web-original] could not open the page window: no display\n");
}

}  // namespace
}  // namespace tw::web_import
