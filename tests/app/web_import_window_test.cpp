// The web import commands on the real window shell: the child view inside the main window, the
// hidden reader and Quizlet windows, against loopback pages (http, and https with a certificate the
// test makes) and the fake study service. Every other host is reached only through a proxy that
// refuses it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/desktop_host.hpp"
#include "app/gtk_window_shell.hpp"
#include "context/app_context.hpp"
#include "core/globals.hpp"
#include "core/host.hpp"
#include "json/json.hpp"
#include "net/tokens.hpp"
#include "https_pages.hpp"
#include "page_driver.hpp"
#include "platform/browser.hpp"
#include "shell/app_context_instance.hpp"
#include "shell/app_pages.hpp"
#include "shell/stderr_capture.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"
#include "web_import/import_session.hpp"
#include "web_import/tagged_lines.hpp"
#include "web_import/web_commands.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::pump_until;
using test::Reply;
using test::tagged_lines;

constexpr auto kLong = std::chrono::seconds(60);

// The web view of that label in any window (the main window's overlay, or a window of its own).
WebKitWebView* find_view(GtkWidget* widget, std::string_view label) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "tw-label"));
    return own && label == own ? WEBKIT_WEB_VIEW(widget) : nullptr;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data), label);
  g_list_free(children);
  return found;
}

WebKitWebView* find_view(std::string_view label) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) found = find_view(GTK_WIDGET(w->data), label);
  g_list_free(windows);
  return found;
}

std::string uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// Code points of UTF-8 text: every byte but the continuation bytes starts one.
std::size_t code_points(const std::string& text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

class WebImportWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    test::use_private_credentials();
    set_api_base_url(svc.base_url());
    ASSERT_TRUE(net::store_access_token("tok"));
    events_file = fs::temp_directory_path() / ("web-import-window-" + std::to_string(getpid()) + ".jsonl");
    fs::remove(events_file);
    platform::set_url_opener_for_test([this](const std::string& url) {
      std::lock_guard lock(opened_mutex);
      opened.push_back(url);
      return Status{};
    });
    DesktopConfig config;
    config.app_pages = serve_app_page;
    config.event_log = events_file;
    host = std::make_unique<DesktopHost>(std::move(config));
    set_host(host.get());
    shell = std::make_unique<GtkWindowShell>(*host);
    set_window_shell(shell.get());
    refuse_all_but_loopback();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(host->gtk_window()); }, std::chrono::seconds(90)));
  }
  void TearDown() override {
    web_import::set_page_wait_for_test(std::chrono::seconds(150));
    web_import::set_page_tick_ms_for_test(0);
    platform::set_url_opener_for_test(nullptr);
    set_window_shell(nullptr);
    shell.reset();
    set_host(nullptr);
    host.reset();
    fs::remove(events_file);
  }

  // Requests of the shell's views to any host but a loopback one go to `outside`, which never
  // forwards them.
  void refuse_all_but_loopback() {
    const char* loopback[] = {"127.0.0.0/8", "localhost", "::1", nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(outside.base_url().c_str(), loopback);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(shell_web_context()), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }

  // Web import commands run on a worker thread, as from the page bridge, while the loop turns.
  Result<json> reply_of(std::future<Result<json>>& running) {
    pump_until([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(200));
    return running.get();
  }
  std::future<Result<json>> start(std::string_view name, json args) {
    return std::async(std::launch::async, [name, args = std::move(args)]() -> Result<json> {
      for (const auto& def : web_import::web_import_commands())
        if (def.name == name) return def.json(Args{name, args});
      return fail("no command " + std::string(name));
    });
  }
  Result<json> call(std::string_view name, json args = json::object()) {
    auto running = start(name, std::move(args));
    return reply_of(running);
  }
  void call_ok(std::string_view name, json args = json::object()) {
    auto r = call(name, std::move(args));
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(*r, json(nullptr)) << name;
  }

  // The events the host emitted so far, in order, as {event, payload}.
  std::vector<json> events() {
    std::vector<json> out;
    std::ifstream in(events_file);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Waits until an event with that payload was emitted.
  bool wait_event(const std::string& name, const json& payload) {
    return pump_until(
        [&] {
          for (const auto& e : events())
            if (e["event"] == name && e["payload"] == payload) return true;
          return false;
        },
        kLong);
  }
  void put_page(const std::string& path, std::string html) {
    pages.on("GET", path, Reply::text(200, std::move(html), "text/html; charset=utf-8"));
  }
  std::string page_url(const std::string& path) const { return pages.base_url() + path; }
  int hits(const std::string& path) const { return static_cast<int>(pages.requests_to("GET", path).size()); }
  std::vector<std::string> opened_urls() {
    std::lock_guard lock(opened_mutex);
    return opened;
  }

  test::FakeService svc;
  test::FakeService outside;  // the proxy: answers 404 to whatever reaches it
  // The pages the views show, at an address the child view may show, on http's own port: the
  // import windows' grant for http pages covers no other. Each test process takes its own address.
  test::FakeService pages{"127.0.0." + std::to_string(2 + getpid() % 250), 80};
  fs::path events_file;
  std::unique_ptr<DesktopHost> host;
  std::unique_ptr<GtkWindowShell> shell;
  std::mutex opened_mutex;
  std::vector<std::string> opened;
};

// ---- child view --------------------------------------------------------------------------------

json load(const std::string& phase, const std::string& url) {
  return {{"event", "web-embed-load"}, {"payload", {{"event", phase}, {"url", url}}}};
}

// The child view's load events, and its last title, from the `from`th event on. WebKit reports
// the title when it has it, before or after the load finishes.
struct EmbedEvents {
  std::vector<json> loads;
  std::string last_title;
  bool operator==(const EmbedEvents&) const = default;
};
void PrintTo(const EmbedEvents& e, std::ostream* os) { *os << json(e.loads).dump() << " title " << e.last_title; }
EmbedEvents loads_and_title(const std::vector<json>& all, std::size_t from = 0) {
  EmbedEvents out;
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i]["event"] == "web-embed-load") out.loads.push_back(all[i]);
    if (all[i]["event"] == "web-embed-title") out.last_title = all[i]["payload"]["title"];
  }
  return out;
}
EmbedEvents page_load(const std::string& url, const std::string& title) {
  return {{load("started", url), load("finished", url)}, title};
}

// The child view's events from the `from`th on.
std::vector<json> embed_events(const std::vector<json>& all, std::size_t from = 0) {
  std::vector<json> out;
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i]["event"].get<std::string>().starts_with("web-embed-")) out.push_back(all[i]);
  return out;
}

class ChildView : public WebImportWindow {
 protected:
  void SetUp() override {
    WebImportWindow::SetUp();
    put_page("/first", "<html><head><title>First</title></head><body>"
                         "<a id='blank' href='/elsewhere' target='_blank'>out</a>"
                         "<a id='next' href='/second'>next</a>"
                         "<a id='download' href='/file.bin' download='file.bin'>file</a></body></html>");
    put_page("/second", "<html><head><title>Second</title></head><body>two</body></html>");
    pages.on("GET", "/file.bin",
             Reply::text(200, "0123456789", "application/octet-stream")
                 .with_header("Content-Disposition", "attachment; filename=file.bin"));
  }
  json show_args(const std::string& url) {
    return {{"url", url}, {"x", 10}, {"y", 20}, {"width", 400}, {"height", 300}, {"dpr", 1}};
  }
  WebKitWebView* embed() { return find_view("web-embed"); }
  bool embed_visible() {
    WebKitWebView* view = embed();
    return view && gtk_widget_is_visible(GTK_WIDGET(view));
  }
  // Runs script in the child view's page and waits for it.
  void in_page(const std::string& body) {
    auto r = test::run_script(embed(), body);
    ASSERT_EQ(r.error, "") << body;
  }
};

TEST_F(ChildView, ShowsHidesReshowsWithoutReloadAndReportsLoadAndTitleInOrder) {
  const std::string first = page_url("/first"), second = page_url("/second");
  call_ok("web_view_show", show_args(first));
  ASSERT_TRUE(wait_event("web-embed-load", load("finished", first)["payload"]));
  ASSERT_TRUE(pump_until([&] { return loads_and_title(events()).last_title == "First"; }, kLong));
  EXPECT_EQ(loads_and_title(events()), page_load(first, "First"));
  EXPECT_TRUE(embed_visible());
  GtkAllocation box;
  gtk_widget_get_allocation(GTK_WIDGET(embed()), &box);
  EXPECT_EQ((std::vector<int>{box.width, box.height}), (std::vector<int>{400, 300}));

  call_ok("web_view_hide");
  EXPECT_FALSE(embed_visible());
  std::size_t mark = events().size();
  call_ok("web_view_show", show_args(first));
  EXPECT_TRUE(embed_visible());
  EXPECT_EQ(hits("/first"), 1);
  EXPECT_EQ(embed_events(events(), mark), (std::vector<json>{load("finished", first)}));

  // A link in the page: started, title, finished, for the new address.
  mark = events().size();
  in_page("document.getElementById('next').click(); return 0;");
  ASSERT_TRUE(pump_until([&] { return loads_and_title(events(), mark).last_title == "Second"; }, kLong));
  ASSERT_TRUE(wait_event("web-embed-load", load("finished", second)["payload"]));
  EXPECT_EQ(loads_and_title(events(), mark), page_load(second, "Second"));

  call_ok("web_view_back");
  ASSERT_TRUE(pump_until([&] { return uri_of(embed()) == first; }, kLong));
  int before = hits("/first");
  call_ok("web_view_reload");
  ASSERT_TRUE(pump_until([&] { return hits("/first") == before + 1; }, kLong));

  call_ok("web_view_close");
  EXPECT_EQ(embed(), nullptr);
  EXPECT_FALSE(shell->exists("web-embed"));
  call_ok("web_view_hide");  // nothing to hide: still fine
}

TEST_F(ChildView, RefusesLoopbackNamesAndLocalFilesButShowsOtherPages) {
  auto refused = call("web_view_show", show_args("http://localhost.:" + std::to_string(pages.port()) + "/first"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "[web_invalid_url] that address can't be shown here");
  EXPECT_FALSE(shell->exists("web-embed"));

  const std::string first = page_url("/first"), second = page_url("/second");
  call_ok("web_view_show", show_args(first));
  ASSERT_TRUE(wait_event("web-embed-load", load("finished", first)["payload"]));
  // Navigations the view itself is asked for pass its policy too: neither starts a load.
  std::size_t mark = events().size();
  ASSERT_TRUE(shell->navigate("web-embed", "file:///etc/hostname"));
  ASSERT_TRUE(shell->navigate("web-embed", "http://localhost.:" + std::to_string(pages.port()) + "/second"));
  ASSERT_TRUE(shell->navigate("web-embed", second));
  ASSERT_TRUE(pump_until([&] { return loads_and_title(events(), mark).last_title == "Second"; }, kLong));
  ASSERT_TRUE(wait_event("web-embed-load", load("finished", second)["payload"]));
  EXPECT_EQ(loads_and_title(events(), mark).loads, page_load(second, "Second").loads);
  EXPECT_EQ(hits("/second"), 1);
}

TEST_F(ChildView, NewWindowsGoToTheBrowserOnceEachAndDownloadsAreRefused) {
  const std::string first = page_url("/first");
  call_ok("web_view_show", show_args(first));
  ASSERT_TRUE(wait_event("web-embed-load", load("finished", first)["payload"]));

  in_page("document.getElementById('blank').click(); return 0;");
  ASSERT_TRUE(pump_until([&] { return opened_urls().size() == 1; }, kLong));
  in_page("window.open('" + page_url("/popup") + "'); return 0;");
  ASSERT_TRUE(pump_until([&] { return opened_urls().size() == 2; }, kLong));

  // The click starts a download, which is cancelled before it makes a file where downloads go.
  const char* download_dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const fs::path would_be = fs::path(download_dir ? download_dir : g_get_home_dir()) / "file.bin";
  ASSERT_FALSE(fs::exists(would_be));
  int started = 0;
  WebKitWebContext* context = webkit_web_view_get_context(embed());
  auto on_started = +[](WebKitWebContext*, WebKitDownload*, gpointer data) { ++*static_cast<int*>(data); };
  gulong handler = g_signal_connect_after(context, "download-started", G_CALLBACK(on_started), &started);
  in_page("document.getElementById('download').click(); return 0;");
  ASSERT_TRUE(pump_until([&] { return started == 1; }, kLong));
  // Time for a file to be made, were the download going on.
  pump_until([] { return false; }, std::chrono::seconds(2));
  g_signal_handler_disconnect(context, handler);
  EXPECT_FALSE(fs::exists(would_be));
  EXPECT_EQ(uri_of(embed()), first);

  EXPECT_EQ(opened_urls(), (std::vector<std::string>{page_url("/elsewhere"), page_url("/popup")}));
}

// ---- reader import -----------------------------------------------------------------------------

// The interface's Readability, reduced to its contract: the page's <article>, or null.
constexpr const char* kReadability = R"JS(
function Readability(doc) { this.doc = doc; }
Readability.prototype.parse = function () {
  var article = this.doc.querySelector('article');
  if (!article) return null;
  return { title: this.doc.title, content: article.innerHTML, textContent: article.textContent };
};
)JS";

// Non-ASCII on purpose: the received line counts bytes, where the page counts UTF-16 units.
std::string article_text() {
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "Sentence " + std::to_string(i) + " of the caf\u00e9 article says something worth keeping \U0001D11E. ";
  return text;
}

class ReaderImport : public WebImportWindow {
 protected:
  void SetUp() override {
    WebImportWindow::SetUp();
    web_import::set_page_tick_ms_for_test(40);
    svc.on("POST", "/documents/import/web", test::Reply::json(200, {{"id", "d1"}}));
  }
  json args(const std::string& path, const std::string& readability = kReadability) {
    return {{"url", page_url(path)}, {"moduleId", "m1"}, {"readabilityJs", readability}};
  }
};

TEST_F(ReaderImport, ArticleIsReadAndPostedOnceWithItsLines) {
  put_page("/article", "<html><head><title>Page title</title></head><body><nav>menu</nav><article><h1>Head</h1><p>" +
                           article_text() + "</p></article></body></html>");
  const std::string html = "<h1>Head</h1><p>" + article_text() + "</p>", text = "Head" + article_text();
  const std::string received =
      "[web-import] received html=" + std::to_string(html.size()) + " text=" + std::to_string(text.size()) + " via IPC";
  struct Case {
    const char* name;
    int status;
    json reply;
  };
  const Case cases[] = {
      {"taken", 200, {{"id", "d1"}}},
      {"refused", 500, {{"error", {{"code", "x"}, {"message", "Broken"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.on("POST", "/documents/import/web", test::Reply::json(c.status, c.reply));
    test::StderrCapture err;
    auto r = call("import_web_webview", args("/article"));
    const auto lines = tagged_lines(err.text(), "[web-import] ");
    if (c.status == 200) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.reply);
      EXPECT_EQ(lines, (std::vector<std::string>{received}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find("Broken"), std::string::npos) << r.error();
      EXPECT_EQ(lines, (std::vector<std::string>{received, "[web-import] backend import FAILED: " + r.error()}));
    }
    EXPECT_FALSE(shell->exists("web-import"));
  }
  auto sent = svc.requests_to("POST", "/documents/import/web");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent)
    EXPECT_EQ(request.json(), (json{{"url", page_url("/article")}, {"moduleId", "m1"}, {"title", "Page title"},
                                    {"html", html}, {"pageText", text}}));
}

TEST_F(ReaderImport, BotCheckShowsTheWindowAndClosingItCancelsAtOnce) {
  web_import::set_page_wait_for_test(std::chrono::seconds(150));
  put_page("/check", "<html><head><title>Just a moment...</title></head><body>Checking</body></html>");
  test::StderrCapture err;
  auto running = start("import_web_webview", args("/check"));
  GtkWidget* window = nullptr;
  ASSERT_TRUE(pump_until(
      [&] {
        WebKitWebView* view = find_view("web-import");
        window = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
        return window && !GTK_IS_OFFSCREEN_WINDOW(window) && gtk_widget_get_visible(window) &&
               gtk_window_get_focus(GTK_WINDOW(window)) == GTK_WIDGET(view);
      },
      kLong));
  gtk_widget_destroy(window);  // the user closes it
  auto r = reply_of(running);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "[web_cancelled] the page window was closed");
  EXPECT_EQ(tagged_lines(err.text(), "[web-import] "), std::vector<std::string>{});
  EXPECT_TRUE(svc.requests_to("POST", "/documents/import/web").empty());
}

TEST_F(ReaderImport, PagesThatCannotBeReadEndWithTheirTexts) {
  // Text that keeps growing never settles; a broken library stops the page script from running.
  put_page("/growing", "<html><body><p id='p'>x</p><script>setInterval(function () {"
                       "document.getElementById('p').textContent += ' more'; }, 10);</script></body></html>");
  put_page("/empty", "<html><head><title>Empty</title></head><body><p>Hi</p></body></html>");
  struct Case {
    const char* path;
    std::string readability;
    std::chrono::milliseconds wait;
    int tick_ms;
    const char* error;
    std::vector<std::string> lines;  // what the import writes under its tag
  };
  const Case cases[] = {
      {"/growing", kReadability, std::chrono::seconds(2), 200, "[web_timeout] the page took too long to load", {}},
      {"/empty", kReadability, std::chrono::seconds(150), 20, "[web_unreadable] no readable text on the page",
       {"[web-import] received html=0 text=2 via IPC"}},
      {"/empty", "function Readability( {", std::chrono::seconds(3), 20, "[web_timeout] the page took too long to load",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.readability.substr(0, 20));
    web_import::set_page_wait_for_test(c.wait);
    web_import::set_page_tick_ms_for_test(c.tick_ms);
    test::StderrCapture err;
    auto r = call("import_web_webview", args(c.path, c.readability));
    EXPECT_EQ(tagged_lines(err.text(), "[web-import] "), c.lines);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(shell->exists("web-import"));
  }
  EXPECT_TRUE(svc.requests_to("POST", "/documents/import/web").empty());
}

TEST_F(ChildView, OutsideRequestsReachOnlyTheRefusingProxy) {
  call_ok("web_view_show", show_args("http://example.com/outside"));
  ASSERT_TRUE(pump_until([&] { return !outside.requests().empty(); }, kLong));
  EXPECT_EQ(outside.requests()[0].header("Host"), "example.com");
  EXPECT_NE(outside.requests()[0].target.find("example.com/outside"), std::string::npos);
}

// ---- Quizlet import ----------------------------------------------------------------------------

// The line every card repeats: one character of three bytes, and one of four bytes and two UTF-16
// units, so the received line's count is neither bytes nor the page's length.
constexpr const char* kStarLine = "\u2605 starred \U0001F31F";

// A set of `cards` cards, each with the same star line; `more` cards arrive once the page has been
// scrolled to its end, as the site loads them (watched by a timer: a hidden page gets no scroll events).
std::string quizlet_set_page(const std::string& title, const std::string& name, int cards, int more) {
  std::string page = "<html><head><title>" + title + "</title><style>.card{height:120px}</style></head><body>"
                     "<div>" + name + "</div><div id='cards'>";
  for (int i = 1; i <= cards; ++i)
    page += "<div class='card'><div>" + name + " term " + std::to_string(i) + "</div><div>" + name + " definition " +
            std::to_string(i) + "</div><div>" + kStarLine + "</div></div>";
  page += "</div><script>var more = " + std::to_string(more) + ", first = " + std::to_string(cards + 1) + ";"
          "var loader = setInterval(function () {"
          "  if (window.scrollY + window.innerHeight < document.body.scrollHeight - 10) return;"
          "  for (var i = first; i < first + more; i++) {"
          "    var card = document.createElement('div'); card.className = 'card';"
          "    card.innerHTML = '<div>" + name + " term ' + i + '</div><div>" + name + " definition ' + i + "
          "'</div><div>" + kStarLine + "</div>';"
          "    document.getElementById('cards').appendChild(card);"
          "  }"
          "  clearInterval(loader);"
          "}, 20);</script></body></html>";
  return page;
}

// The lines the import must post for such a set: each once, in page order.
std::string quizlet_set_lines(const std::string& name, int cards) {
  std::string text = name;
  for (int i = 1; i <= cards; ++i) {
    text += "\n" + name + " term " + std::to_string(i) + "\n" + name + " definition " + std::to_string(i);
    if (i == 1) text += "\n" + std::string(kStarLine);
  }
  return text;
}

class QuizletWindow : public WebImportWindow {
 protected:
  void SetUp() override {
    WebImportWindow::SetUp();
    https.trust_in(shell_web_context(), "127.0.0.1");
    https.trust_in(shell_web_context(), "localhost");
    // The import window's grant names the Quizlet host; here that host is the fixture's.
    quizlet_pattern = https.url("127.0.0.1", "/*");
    quizlet_pattern_view = quizlet_pattern;
    for (auto row : built_in_grant_sets()) {
      if (row.name == "quizlet-import") row.remote_patterns = std::span<const std::string_view>(&quizlet_pattern_view, 1);
      grant_sets.push_back(row);
    }
    AppSettings settings = built_in_settings();
    settings.grant_sets = grant_sets;
    auto built = build_app_context(settings, shell_app_context()->assets);
    ASSERT_TRUE(built) << built.error();
    context = std::move(*built);
    shell->set_permissions_for_test(&context->permissions);
    web_import::set_page_tick_ms_for_test(40);
    svc.on("POST", "/quizlet", test::Reply::json(200, {{"imported", true}}));
  }
  void TearDown() override {
    shell->set_permissions_for_test(nullptr);
    WebImportWindow::TearDown();
  }
  json args(const std::string& url, const std::string& module) { return {{"url", url}, {"moduleId", module}}; }

  test::HttpsPages https;
  std::string quizlet_pattern;
  std::string_view quizlet_pattern_view;
  std::vector<GrantSetRow> grant_sets;
  std::optional<AppContext> context;
};

constexpr const char* kQuizletTimedOut =
    "[quizlet_failed] Quizlet import timed out. The set may not have loaded, or a bot check wasn't solved.";

// The received line, for a set of these lines under that page title.
std::string quizlet_received(const std::string& lines, const std::string& title) {
  return "[quizlet] received " + std::to_string(code_points(lines)) + " chars via IPC, title=" + title;
}

TEST_F(QuizletWindow, ATallSetIsScrolledToItsEndAndItsLinesPostedOnceWithItsLines) {
  https.put("/biology/", quizlet_set_page("Biology terms | Quizlet", "Cell", 30, 5));
  const std::string url = https.url("127.0.0.1", "/biology/");
  const std::string lines = quizlet_set_lines("Cell", 35);
  const std::string received = quizlet_received(lines, "Biology terms | Quizlet");
  struct Case {
    const char* name;
    int status;
    json reply;
  };
  const Case cases[] = {
      {"taken", 200, {{"imported", true}}},
      {"refused", 500, {{"error", {{"code", "x"}, {"message", "Broken"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.on("POST", "/quizlet", test::Reply::json(c.status, c.reply));
    test::StderrCapture err;
    auto r = call("import_quizlet_webview", args(url, "m1"));
    const auto logged = tagged_lines(err.text(), "[quizlet] ");
    if (c.status == 200) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.reply);
      EXPECT_EQ(logged, (std::vector<std::string>{received, "[quizlet] backend import OK (title=Biology terms)"}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find("Broken"), std::string::npos) << r.error();
      EXPECT_EQ(logged, (std::vector<std::string>{received, "[quizlet] backend import FAILED: " + r.error()}));
    }
    EXPECT_FALSE(shell->exists("quizlet-import"));
  }
  auto sent = svc.requests_to("POST", "/quizlet");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent)
    EXPECT_EQ(request.json(), (json{{"url", url}, {"moduleId", "m1"}, {"title", "Biology terms"}, {"pageText", lines}}));
}

// The page sends at most 150,000 UTF-16 units; a cut there that would split a character of two
// units leaves that character out, as half of one could not be sent at all.
TEST_F(QuizletWindow, TheLongestSetIsCutBeforeACharacterItWouldSplit) {
  std::string kept;
  while (kept.size() + 10 <= 149'999) kept += "abcdefghi ";
  kept.append(149'999 - kept.size(), 'z');
  https.put("/long/", "<html><head><title>Long | Quizlet</title></head><body><div>" + kept +
                          "\U0001F31F and the rest</div></body></html>");
  web_import::set_page_wait_for_test(kLong);
  test::StderrCapture err;
  auto r = call("import_quizlet_webview", args(https.url("127.0.0.1", "/long/"), "m1"));
  EXPECT_EQ(tagged_lines(err.text(), "[quizlet] "),
            (std::vector<std::string>{"[quizlet] received 149999 chars via IPC, title=Long | Quizlet",
                                      "[quizlet] backend import OK (title=Long)"}));
  ASSERT_TRUE(r) << r.error();
  auto sent = svc.requests_to("POST", "/quizlet");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["pageText"], kept);
}

TEST_F(QuizletWindow, APageOnAnotherHostCannotAnswerAndTimesOut) {
  https.put("/biology/", quizlet_set_page("Biology terms | Quizlet", "Cell", 30, 0));
  // Long enough for the page to load, and try to answer, on a busy machine.
  web_import::set_page_wait_for_test(std::chrono::seconds(20));
  test::StderrCapture err;
  auto r = call("import_quizlet_webview", args(https.url("localhost", "/biology/"), "m1"));
  EXPECT_EQ(tagged_lines(err.text(), "[quizlet] "), std::vector<std::string>{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kQuizletTimedOut);
  EXPECT_GE(https.hits("/biology/"), 1);
  EXPECT_TRUE(svc.requests_to("POST", "/quizlet").empty());
  EXPECT_FALSE(shell->exists("quizlet-import"));
}

TEST_F(QuizletWindow, TwoImportsAtOnceTheSecondPostsItsOwnSetAndTheFirstTimesOut) {
  // The first set waits behind a bot check, so only the second page ever sends its lines.
  https.put("/first/", "<html><head><title>Just a moment...</title></head><body>Just a moment...</body></html>");
  https.put("/second/", quizlet_set_page("Chemistry | Quizlet", "Atom", 30, 0));
  // Each wait is read as its import starts waiting: the first's only has to outlast the start of
  // the second; the second's is long, so a busy machine cannot make it time out.
  web_import::set_page_wait_for_test(std::chrono::seconds(20));
  test::StderrCapture err;
  auto first = start("import_quizlet_webview", args(https.url("127.0.0.1", "/first/"), "m1"));
  ASSERT_TRUE(pump_until([&] { return https.hits("/first/") > 0; }, kLong));
  web_import::set_page_wait_for_test(kLong);
  auto second = start("import_quizlet_webview", args(https.url("127.0.0.1", "/second/"), "m2"));
  auto second_reply = reply_of(second);
  ASSERT_TRUE(second_reply) << second_reply.error();
  auto first_reply = reply_of(first);
  EXPECT_EQ(tagged_lines(err.text(), "[quizlet] "),
            (std::vector<std::string>{quizlet_received(quizlet_set_lines("Atom", 30), "Chemistry | Quizlet"),
                                      "[quizlet] backend import OK (title=Chemistry)"}));
  ASSERT_FALSE(first_reply);
  EXPECT_EQ(first_reply.error(), kQuizletTimedOut);
  auto sent = svc.requests_to("POST", "/quizlet");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["moduleId"], "m2");
  EXPECT_EQ(sent[0].json()["pageText"], quizlet_set_lines("Atom", 30));
  EXPECT_FALSE(shell->exists("quizlet-import"));
}

}  // namespace
}  // namespace tw
