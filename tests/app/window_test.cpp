// The desktop host in a real GTK window: the page bridge, events from other threads and the pixels.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <thread>

#include "account/api_user.hpp"
#include "app/desktop_host.hpp"
#include "json/json.hpp"
#include "page_driver.hpp"
#include "core/command.hpp"
#include "shell/app_pages.hpp"
#include "shell/open_with.hpp"

namespace tw {
namespace {

using test::Clock;
using test::pump_until;
using test::run_script;
using test::ScriptResult;

Result<Bytes> four_bytes(const Args&) { return Bytes{{0, 1, 254, 255}}; }
// The user record as sign_in and me answer it, keys in declared (not alphabetical) order.
Result<JsonText> ordered_user(const Args&) {
  auto user = account::parse_api_user(R"({"createdAt":"c","email":"e","id":"i","onboardingStep":null})");
  if (!user) return fail(user.error());
  return account::api_user_json(*user);
}
constexpr CommandDef kTestCommands[] = {{"four_bytes", Mode::Async, nullptr, four_bytes},
                                        {.name = "ordered_user", .mode = Mode::Async, .text = ordered_user}};

// Fixture that runs each test against a real window. The tests share one pattern: wait until the
// page has made the window visible, run a script in the page, then compare its JSON result as
// text. A visible window also tells them that the page's script is running, so window.__TW__ can
// be used.
class Window : public ::testing::Test {
 protected:
  // GTK must be initialised before a widget is created, and once per process is enough, so this
  // runs for the suite rather than per test.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  // With a null command table the host still answers greet and open_with_take. Tests that need
  // kTestCommands call start again, which replaces this host.
  void SetUp() override { start(nullptr); }

  void start(const Dispatcher* commands) {
    // The global host pointer is raw, so it is cleared before the object behind it is destroyed;
    // otherwise emit could reach a dead host. On the first call both steps do nothing.
    set_host(nullptr);
    host.reset();
    DesktopConfig config;
    config.commands = commands;
    config.app_pages = serve_app_page;  // the real start page, which shows the window itself
    // Taken before construction, so the time recorded by the first test includes creating the host
    // as well as loading the page.
    started = Clock::now();
    host = std::make_unique<DesktopHost>(std::move(config));
    set_host(host.get());
  }
  void TearDown() override {
    set_host(nullptr);
    host.reset();
  }

  bool visible() { return gtk_widget_get_visible(host->gtk_window()); }

  Clock::time_point started;
  // The host config keeps a pointer to this dispatcher. Members are destroyed in reverse order, so
  // declaring it before host makes it outlive the host.
  Dispatcher test_commands{kTestCommands};
  std::unique_ptr<DesktopHost> host;
};

TEST_F(Window, PageShowsItselfAndCallsCommandsWithOneReplyEach) {
  ASSERT_FALSE(visible());  // created hidden
  // The page shows the window itself, so this wait covers the web process start, the page load and
  // the first call back to the host.
  ASSERT_TRUE(pump_until([&] { return visible(); }, std::chrono::seconds(90)));
  auto shown_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  RecordProperty("shown_after_ms", static_cast<int>(shown_after.count()));
  // Mostly the web process's own start: about 2 s on an idle machine, as for any WebKit view there;
  // far more under a loaded parallel test run, so only the limit above bounds it.

  auto greet = run_script(host->web_view(), "return await window.__TW__.invoke('greet', {name: 'x'});");
  EXPECT_EQ(greet.error, "");
  EXPECT_EQ(greet.json, R"("Hello, x! You've been greeted from C++!")");

  // A rejected promise is caught in the page and turned into a string, so the refusal text arrives
  // in json and can be compared exactly.
  auto missing = run_script(host->web_view(),
                            "try { await window.__TW__.invoke('greet', {}); return 'resolved'; }"
                            "catch (e) { return 'rejected: ' + e; }");
  EXPECT_EQ(missing.json,
            R"("rejected: invalid args `name` for command `greet`: command greet missing required key name")");

  auto unknown = run_script(host->web_view(),
                            "try { await window.__TW__.invoke('no_such'); return 'resolved'; }"
                            "catch (e) { return 'rejected: ' + e; }");
  EXPECT_EQ(unknown.json, R"("rejected: Command no_such not found")");
}

// Follows an event from emit on another thread to the page's listener, then from the page back to
// itself, and last checks that unlisten stops delivery.
TEST_F(Window, EventFromBackgroundThreadReachesPageListener) {
  ASSERT_TRUE(pump_until([&] { return visible(); }, std::chrono::seconds(90)));
  auto listened = run_script(host->web_view(),
                             "window.got = [];"
                             "window.stop = await window.__TW__.listen('tick', e => window.got.push(e));"
                             "return typeof window.stop;");
  ASSERT_EQ(listened.json, R"("function")");
  // join blocks the thread that runs the GTK loop, so emit has to return without waiting for that
  // loop. The page gets the event later, while pump_until runs.
  std::thread([] { emit("tick", {{"n", 1}}); }).join();
  // No listener is registered for this name, so the expected array below must hold the tick event
  // alone.
  std::thread([] { emit("other", 2); }).join();
  ScriptResult got;
  pump_until(
      [&] {
        got = run_script(host->web_view(), "return window.got;");
        return got.json != "[]";
      },
      std::chrono::seconds(10));
  // Both sides are parsed before comparing, so key order and spacing do not matter here.
  EXPECT_EQ(nlohmann::json::parse(got.json),
            nlohmann::json::parse(R"([{"event":"tick","id":1,"payload":{"n":1}}])"));

  // A page-side emit reaches the page's listener too; after unlisten nothing arrives.
  run_script(host->web_view(), "await window.__TW__.emit('tick', 'from page'); return 0;");
  pump_until([&] { return run_script(host->web_view(), "return window.got.length;").json == "2"; },
             std::chrono::seconds(10));
  EXPECT_EQ(run_script(host->web_view(), "return window.got[1].payload;").json, R"("from page")");
  run_script(host->web_view(), "await window.stop(); return 0;");
  emit("tick", 3);
  // A condition that is never true makes this a fixed 300 ms of running the loop. That nothing
  // arrives cannot be polled for, so the test gives a late event time to show up.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(run_script(host->web_view(), "return window.got.length;").json, "2");
}

// What a paced sender waits on goes only once the page has run the event's listener, or at once when
// nothing listens.
TEST_F(Window, HeldEventIsLetGoOnceThePageHasTakenIt) {
  ASSERT_TRUE(pump_until([&] { return visible(); }, std::chrono::seconds(90)));
  // The first event keeps the page busy for a while.
  auto listened = run_script(host->web_view(),
                             "window.seen = 0;"
                             "await window.__TW__.listen('slow', () => {"
                             "  if (window.seen++ > 0) return;"
                             "  for (const end = Date.now() + 3000; Date.now() < end;) {}"
                             "});"
                             "return 0;");
  ASSERT_EQ(listened.error, "");
  // Only an event the page listens to is worth building.
  EXPECT_TRUE(host->listens_to("slow"));
  EXPECT_FALSE(host->listens_to("unheard"));
  // Counts its own destruction, so let_go tells how many held objects the host has released.
  struct Hold {
    int& let_go;
    ~Hold() { ++let_go; }
  };
  int let_go = 0;
  // Each call makes a separate object and the test keeps no copy, so the count rises only when the
  // last reference on the host's side goes.
  auto held = [&] { return std::make_shared<const Hold>(let_go); };
  for (int i = 0; i < 3; ++i) host->emit_text_held("slow", {"1"}, held());
  // 300 ms falls well inside the 3000 ms for which the first listener call spins, so none of the
  // three events may have been let go yet.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(let_go, 0);
  ASSERT_TRUE(pump_until([&] { return let_go == 3; }, std::chrono::seconds(30)));
  EXPECT_EQ(run_script(host->web_view(), "return window.seen;").json, "3");

  // With no listener there is nothing to wait for; the count goes from 3 to 4 without the page
  // running any handler.
  host->emit_text_held("unheard", {"1"}, held());
  EXPECT_TRUE(pump_until([&] { return let_go == 4; }, std::chrono::seconds(10)));
}

TEST_F(Window, OrderedEventPayloadKeepsItsOrderAndMalformedOneIsDropped) {
  ASSERT_TRUE(pump_until([&] { return visible(); }, std::chrono::seconds(90)));
  auto listened = run_script(host->web_view(),
                             "window.recs = [];"
                             "await window.__TW__.listen('rec', e => window.recs.push(e.payload));"
                             "return 0;");
  ASSERT_EQ(listened.error, "");
  // The text starts as valid JSON but continues with script. If it were pasted into the page
  // unchecked, 'injected' would become an extra record; the exact comparison below allows just the
  // valid one.
  emit_text("rec", {R"({"z":1,"a":2});window.recs.push('injected')//)"});
  emit_text("rec", {R"({"z":1,"a":2})"});
  ScriptResult got;
  pump_until(
      [&] {
        // As text: a value would come back to the test with its keys reordered.
        got = run_script(host->web_view(), "return JSON.stringify(window.recs);");
        return got.json != R"("[]")";
      },
      std::chrono::seconds(10));
  // The page returns a string that is itself JSON, so it is encoded twice and its inner quotes are
  // escaped. z stays before a, as it was sent.
  EXPECT_EQ(got.json, R"("[{\"z\":1,\"a\":2}]")");
}

TEST_F(Window, OpenedFileIsAnnouncedAndTakenFromTheQueue) {
  ASSERT_TRUE(pump_until([&] { return visible(); }, std::chrono::seconds(90)));
  // The process id keeps test runs in parallel from sharing one file.
  auto pdf = std::filesystem::temp_directory_path() / ("window-test-" + std::to_string(getpid()) + ".pdf");
  // The temporary stream closes at the end of this statement, so all 8 bytes are on disk before
  // the path is handed over. The size expected below is that 8.
  std::ofstream(pdf) << "%PDF-1.4";
  run_script(host->web_view(),
             "window.opened = 0; await window.__TW__.listen('file-opened', () => window.opened++); return 0;");
  // The second path does not exist and ends in .txt. It must neither enter the queue nor cause a
  // second announcement.
  handle_open_with(*host, {pdf, pdf.string() + ".txt"});
  pump_until([&] { return run_script(host->web_view(), "return window.opened;").json == "1"; },
             std::chrono::seconds(10));
  auto taken = run_script(host->web_view(), "return await window.__TW__.invoke('open_with_take');");
  std::filesystem::remove(pdf);
  EXPECT_EQ(run_script(host->web_view(), "return window.opened;").json, "1");
  // The explicit array call is needed: it wraps the one object in a list, which is the form the
  // command answers with.
  EXPECT_EQ(nlohmann::json::parse(taken.json),
            nlohmann::json::array({{{"path", pdf.string()}, {"name", pdf.filename().string()}, {"size", 8}}}));
}

TEST_F(Window, BytesReplyArrivesAsArrayBuffer) {
  // Replaces the host from SetUp, so the wait for visibility starts over with the new window.
  start(&test_commands);
  ASSERT_TRUE(pump_until([&] { return visible(); }, std::chrono::seconds(90)));
  // An ArrayBuffer has no useful JSON form, so the script reports its type and copies the bytes
  // into a plain array. 254 and 255 never occur in UTF-8, so a detour through text would alter
  // them.
  auto r = run_script(host->web_view(),
                      "const b = await window.__TW__.invoke('four_bytes');"
                      "return [b instanceof ArrayBuffer, Array.from(new Uint8Array(b))];");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.json, "[true,[0,1,254,255]]");
}

TEST_F(Window, OrderedRecordReachesThePageInItsOrder) {
  start(&test_commands);
  ASSERT_TRUE(pump_until([&] { return visible(); }, std::chrono::seconds(90)));
  auto r = run_script(host->web_view(),
                      "const u = await window.__TW__.invoke('ordered_user');"
                      "return Object.keys(u);");
  EXPECT_EQ(r.error, "");
  // Object.keys gives string keys in insertion order, which exposes the order of the reply text.
  // displayName and avatarUrl are absent from the parsed input but still appear, and the null
  // onboardingStep is kept.
  EXPECT_EQ(r.json, R"(["id","email","displayName","avatarUrl","createdAt","onboardingStep"])");
}

TEST_F(Window, SnapshotIsNotBlank) {
  ASSERT_TRUE(pump_until([&] { return visible(); }, std::chrono::seconds(90)));
  cairo_surface_t* surface = nullptr;
  bool done = false;
  // Let the first frame paint.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  // The snapshot is asynchronous: the callback stores the surface and sets done through the pair
  // of pointers, and the loop must run until then before surface is read.
  webkit_web_view_get_snapshot(
      host->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<std::pair<cairo_surface_t**, bool*>*>(data);
        *out->first = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        *out->second = true;
      },
      new std::pair<cairo_surface_t**, bool*>(&surface, &done));
  ASSERT_TRUE(pump_until([&] { return done; }, std::chrono::seconds(20)));
  ASSERT_NE(surface, nullptr);
  // Cairo requires a flush before the pixel memory is read directly.
  cairo_surface_flush(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);
  // Not blank: more than one colour, and no single colour covers nearly everything.
  std::map<std::uint32_t, int> colours;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t pixel;
      // Rows start stride bytes apart, which may be more than w * 4. memcpy reads the four bytes
      // of a pixel without assuming alignment.
      std::memcpy(&pixel, data + y * stride + x * 4, 4);
      ++colours[pixel];
    }
  int most = 0;
  for (const auto& [c, n] : colours) most = std::max(most, n);
  if (const char* out = std::getenv("TW_SNAPSHOT_PNG")) cairo_surface_write_to_png(surface, out);
  cairo_surface_destroy(surface);
  EXPECT_GT(colours.size(), 10u);
  // In a window of 800 by 600, for example, the commonest colour must cover fewer than 475,200 of
  // the 480,000 pixels.
  EXPECT_LT(most, w * h * 99 / 100);
}

}  // namespace
}  // namespace tw
