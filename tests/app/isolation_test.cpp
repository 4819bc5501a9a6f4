// The main view keeps other sites out of the app: a cross-origin frame inside the app page, a frame
// of another origin that the page made, navigations away and calls made while a load is pending.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "app/desktop_host.hpp"
#include "core/command.hpp"
#include "core/globals.hpp"
#include "json/json.hpp"
#include "page_driver.hpp"
#include "shell/twfile.hpp"
#include "support/fake_service.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pump_until;
using test::run_script;

std::mutex recorded_mutex;
std::vector<nlohmann::json> recorded;

Result<nlohmann::json> record(const Args& args) {
  std::lock_guard lock(recorded_mutex);
  recorded.push_back(args.payload);
  return nlohmann::json("recorded");
}
constexpr CommandDef kIsolationCommands[] = {{"record", Mode::Sync, record}};

// What a hostile frame tries, reported to its parent page (and, from a remote page, to its server).
constexpr const char* kAttack = R"JS(
async function attack(dbUrl) {
  var r = {};
  r.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tw);
  r.bridge = typeof window.__TW__;
  try { await parent.__TW__.invoke('record', { from: 'frame via parent' }); r.parent = 'reached'; }
  catch (e) { r.parent = 'refused'; }
  try {
    parent.document.dispatchEvent(new CustomEvent('tw-call',
        { detail: JSON.stringify({ id: 1, cmd: 'record', args: { from: 'frame via event' } }) }));
    r.parentEvent = 'reached';
  } catch (e) { r.parentEvent = 'refused'; }
  try {
    if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tw)
      await window.webkit.messageHandlers.tw.postMessage({ cmd: 'record', args: { from: 'frame direct' } });
  } catch (e) {}
  try { r.fetch = 'read ' + await (await fetch(dbUrl)).text(); } catch (e) { r.fetch = 'failed'; }
  return r;
})JS";

class Isolation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    base = fs::temp_directory_path() / ("isolation-test-" + std::to_string(getpid()));
    db = base / kAppIdentifier / "users" / "u1" / "tarnwell.db";
    fs::create_directories(db.parent_path());
    std::ofstream(db) << "SECRET-DB";
    setenv("APPDATA", base.c_str(), 1);
    reset_data_root_for_test();
    {
      std::lock_guard lock(recorded_mutex);
      recorded.clear();
    }
    std::string db_url = "twfile://localhost" + db.string();
    std::string remote = service.base_url();
    // Were it ever loaded, the remote frame would send its findings home.
    service.on("GET", "/frame.html",
               test::Reply::text(200,
                                 "<script>" + std::string(kAttack) + "attack('" + db_url +
                                     "').then(r => fetch('/report?' + encodeURIComponent(JSON.stringify(r))));"
                                     "</script>",
                                 "text/html"));
    pages["/frames.html"] =
        "<!doctype html><iframe src=\"" + remote +
        "/frame.html\"></iframe>"
        "<iframe sandbox=\"allow-scripts\" srcdoc=\"<script src='twapp://localhost/opaque.js'></script>\"></iframe>"
        "<script src=\"/frames.js\"></script>";
    pages["/frames.js"] = "window.reports = []; addEventListener('message', e => window.reports.push(e.data));";
    pages["/opaque.js"] = std::string(kAttack) + "attack('" + db_url +
                          "').then(r => { parent.postMessage(r, '*'); location.href = '" + remote +
                          "/frame-navigation'; });";
    pages["/slow.html"] = "<!doctype html><p>slow</p>";

    DesktopConfig config;
    config.commands = &commands;
    config.start_path = "/frames.html";
    config.app_pages = [this](SchemeRequest request, SchemeResponder respond) {
      std::string path(scheme_uri_path(request.uri));
      if (path == "/slow.html" && !held) {
        held = std::move(respond);  // answered when the test says so: the load stays pending
        return;
      }
      auto page = pages.find(path);
      if (page == pages.end()) return respond(SchemeResponse{404, {}, std::vector<std::uint8_t>()});
      std::string type = path.ends_with(".js") ? "text/javascript" : "text/html";
      respond(SchemeResponse{200, {{"Content-Type", type}},
                             std::vector<std::uint8_t>(page->second.begin(), page->second.end())});
    };
    config.schemes["twfile"] = serve_twfile_request;
    host = std::make_unique<DesktopHost>(std::move(config));
    gtk_widget_show(host->gtk_window());
    ASSERT_TRUE(loaded("twapp://localhost/frames.html"));
  }
  void TearDown() override {
    host.reset();
    unsetenv("APPDATA");
    reset_data_root_for_test();
    fs::remove_all(base);
  }

  bool loaded(const std::string& uri) {
    return pump_until(
        [&] {
          const char* now = webkit_web_view_get_uri(host->web_view());
          return !webkit_web_view_is_loading(host->web_view()) && now && now == uri;
        },
        90s);
  }
  std::string script(const std::string& body) {
    auto r = run_script(host->web_view(), body);
    EXPECT_EQ(r.error, "") << body;
    return r.json;
  }
  std::string invoke_record(const std::string& from) {
    return script("try { return await window.__TW__.invoke('record', {from: '" + from +
                  "'}); } catch (e) { return 'refused: ' + e; }");
  }
  std::vector<nlohmann::json> calls() {
    std::lock_guard lock(recorded_mutex);
    return recorded;
  }
  // Gives a refused navigation or request the chance to go wrong before the outcome is checked.
  void settle() { pump_until([] { return false; }, 1s); }

  fs::path base, db;
  test::FakeService service;
  std::map<std::string, std::string> pages;
  std::optional<SchemeResponder> held;
  Dispatcher commands{kIsolationCommands};
  std::unique_ptr<DesktopHost> host;
};

TEST_F(Isolation, FramesOfOtherOriginsReachNeitherCommandsNorFiles) {
  // The frame of another origin that the page made itself runs, and finds nothing to call or read.
  ASSERT_TRUE(pump_until([&] { return script("return window.reports.length;") == "1"; }, 30s));
  EXPECT_EQ(nlohmann::json::parse(script("return window.reports[0];")),
            nlohmann::json({{"handler", "undefined"},
                            {"bridge", "undefined"},
                            {"parent", "refused"},
                            {"parentEvent", "refused"},
                            {"fetch", "failed"}}));

  // The app page's own calls and reads still work.
  EXPECT_EQ(invoke_record("page"), "\"recorded\"");
  std::string db_url = "twfile://localhost" + db.string();
  EXPECT_EQ(script("return await (await fetch('" + db_url + "')).text();"), "\"SECRET-DB\"");

  // Requests of the page to other sites are stopped by its content policy.
  EXPECT_EQ(script("try { await fetch('" + service.base_url() +
                   "/connect'); return 'fetched'; } catch (e) { return 'blocked'; }"),
            "\"blocked\"");
  settle();

  // The remote frame never loaded, the sandboxed frame's navigation never left: the loopback server
  // heard nothing at all, and only the page's own call arrived.
  EXPECT_TRUE(service.requests().empty()) << service.requests().front().target;
  EXPECT_EQ(calls(), std::vector<nlohmann::json>{nlohmann::json({{"from", "page"}})});
}

TEST_F(Isolation, TheMainFrameStaysOnTheAppsPages) {
  script("window.got = []; await window.__TW__.listen('tick', e => window.got.push(e.payload)); return 0;");
  script("location.href = '" + service.base_url() + "/remote'; return 0;");
  settle();
  script("location.href = 'nosuch:x'; return 0;");
  settle();
  EXPECT_STREQ(webkit_web_view_get_uri(host->web_view()), "twapp://localhost/frames.html");
  EXPECT_TRUE(service.requests().empty());
  // No load is left pending by the refused ones: the page's calls go through.
  EXPECT_EQ(invoke_record("page"), "\"recorded\"");
  // And the page keeps its listeners.
  host->emit("tick", 7);
  EXPECT_TRUE(pump_until([&] { return script("return window.got;") == "[7]"; }, 10s));
}

TEST_F(Isolation, CallsWaitForTheNextPageWhileItsLoadIsPending) {
  script("location.href = '/slow.html'; return 0;");
  ASSERT_TRUE(pump_until([&] { return held.has_value(); }, 30s));
  // The old page still runs while the new one is on its way: its calls are refused, many or few.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(invoke_record("old page"), "\"refused: Command record not allowed by ACL\"");
  std::string body = pages["/slow.html"];
  (*held)(SchemeResponse{200, {{"Content-Type", "text/html"}}, std::vector<std::uint8_t>(body.begin(), body.end())});
  ASSERT_TRUE(loaded("twapp://localhost/slow.html"));
  EXPECT_EQ(invoke_record("new page"), "\"recorded\"");
  EXPECT_EQ(calls(), std::vector<nlohmann::json>{nlohmann::json({{"from", "new page"}})});
}

}  // namespace
}  // namespace tw
