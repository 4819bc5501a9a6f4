// The raster scheme in a real GTK/WebKit window: the page opens a corpus document, fetches a tile
// and reads its headers; a reload of the main page closes the document. A posted raster reaches the
// page's shared-buffer event.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "app/desktop_host.hpp"
#include "corpus/corpus_sample.hpp"
#include "json/json.hpp"
#include "page_driver.hpp"
#include "shell/app_pages.hpp"
#include "shell/app_schemes.hpp"
#include "support/command_calls.hpp"
#include "viewer/raster_sessions.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::pump_until;
using test::run_script;

// Opens a PDF from a page in a real window, then gets one 256 by 256 tile by the raster scheme and
// by a posted buffer. The fixture copies the document into the program's data folder, and
// open_document keeps its id in window.rasterId, which the later scripts read. Everything runs on
// the GTK loop, so each wait has to iterate it. The fetch script answers status, width, height,
// whether x-ms is all digits, body length, and the body's text for a 500 only.
constexpr const char* kFetchTile = R"(
  const r = await fetch(`twraster://localhost/${window.rasterId}/1/65536/0/0/256/256`);
  const body = await r.arrayBuffer();
  return [r.status, r.headers.get('x-w'), r.headers.get('x-h'), /^[0-9]+$/.test(r.headers.get('x-ms')), body.byteLength,
          r.status === 500 ? new TextDecoder().decode(body) : ''];)";

class RasterWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
  void SetUp() override {
    pdf = corpus::pdf_dir() / "pdfjs" / "sizes.pdf";
    // A skip leaves SetUp here, but TearDown still runs, with a null host and an empty root; hence
    // its check before remove_all.
    if (!fs::exists(pdf)) GTEST_SKIP() << "no corpus";
    root = fs::canonical(test::make_temp_dir("tw-raster-window"));
    fs::create_directories(root / "com.tarnwell.desktop");
    fs::copy_file(pdf, root / "com.tarnwell.desktop" / "sizes.pdf");
    // Set before the host is built, so the data folder is the one holding the copied PDF.
    setenv("APPDATA", root.c_str(), 1);
    DesktopConfig config;
    config.app_pages = serve_app_page;
    config.schemes = app_schemes();
    // Runs when a load of the main page starts; this is what makes the reload in the first test
    // close its document.
    config.on_main_load_started = [] { viewer::close_all_raster_sessions("main", true); };
    host = std::make_unique<DesktopHost>(std::move(config));
    set_host(host.get());
  }
  void TearDown() override {
    // The global pointer is cleared first, so nothing can reach the host through it while it is
    // being destroyed.
    set_host(nullptr);
    host.reset();
    unsetenv("APPDATA");
    if (!root.empty()) fs::remove_all(root);
  }
  bool visible() { return gtk_widget_get_visible(host->gtk_window()); }
  // Once the page is up, it opens the copied document as window.rasterId; answers its page count.
  test::ScriptResult open_document() {
    // Fills finished, json and error in that order, so a caller's check of error covers this
    // failure too.
    if (!pump_until([&] { return visible(); }, std::chrono::seconds(90))) return {true, "", "the window never showed"};
    const std::string path = (root / "com.tarnwell.desktop" / "sizes.pdf").string();
    // dump() quotes and escapes the path, which makes it a valid string literal in the script.
    return run_script(host->web_view(), "const r = await window.__TW__.invoke('pdf_raster_open', {path: " +
                                            nlohmann::json(path).dump() +
                                            "}); window.rasterId = r.id; return r.pages.length;");
  }

  fs::path pdf, root;
  std::unique_ptr<DesktopHost> host;
};

TEST_F(RasterWindow, ThePageFetchesATileAndAReloadClosesTheDocument) {
  auto opened = open_document();
  ASSERT_EQ(opened.error, "");
  EXPECT_EQ(opened.json, "3");
  // Names the same page, scale value and rectangle as the URL in kFetchTile.
  auto wanted = run_script(host->web_view(), "return await window.__TW__.invoke('pdf_raster_want', {id: "
                                             "window.rasterId, wanted: [[1, 65536, [0, 0, 256, 256], true]]});");
  ASSERT_EQ(wanted.error, "");
  auto tile = run_script(host->web_view(), kFetchTile);
  EXPECT_EQ(tile.error, "");
  // 256 x 256 pixels at 4 bytes each are 262144 bytes.
  EXPECT_EQ(tile.json, R"([200,"256","256",true,262144,""])");

  // Kept on the test's side because the reload discards the page's variables. The JSON text of a
  // number serves both stoul and the script below.
  const auto id = run_script(host->web_view(), "return window.rasterId;").json;
  webkit_web_view_reload(host->web_view());
  ASSERT_TRUE(pump_until([&] { return viewer::raster_session_get(std::stoul(id)) == nullptr; }, std::chrono::seconds(30)));
  // A script that fails while the page is changing leaves json empty, which is not "true", so it
  // is simply tried again.
  ASSERT_TRUE(pump_until([&] { return run_script(host->web_view(), "return window.__TW__ !== undefined;").json == "true"; },
                         std::chrono::seconds(30)));
  // Gives the new page the old id, so the fetch asks for a document that is now closed.
  run_script(host->web_view(), "window.rasterId = " + id + "; return 0;");
  auto after = run_script(host->web_view(), kFetchTile);
  EXPECT_EQ(after.error, "");
  // 16 is the length of "no such document", sent as the body.
  EXPECT_EQ(after.json, R"([500,"0","0",true,16,"no such document"])");
}

TEST_F(RasterWindow, APostedTileReachesThePageAsABufferWithItsDescriptor) {
  ASSERT_EQ(open_document().error, "");
  // The listener is added before the post is asked for, so the event cannot come too early to be
  // seen.
  auto posted = run_script(host->web_view(),
                           "window.posted = [];"
                           "window.addEventListener('sharedbufferreceived', e => window.posted.push("
                           "  {data: e.additionalData, buffer: e.getBuffer()}));"
                           "return await window.__TW__.invoke('pdf_raster_post', {id: window.rasterId, want: "
                           "[1, 65536, [0, 0, 256, 256], true]});");
  ASSERT_EQ(posted.error, "");
  EXPECT_EQ(posted.json, "true");
  // The command's answer does not show that the event has arrived, so that is awaited separately.
  ASSERT_TRUE(pump_until([&] { return run_script(host->web_view(), "return window.posted.length;").json == "1"; },
                         std::chrono::seconds(30)));
  auto received = run_script(host->web_view(),
                             "const p = window.posted[0];"
                             "return [p.buffer instanceof ArrayBuffer, p.buffer.byteLength, p.data.page, p.data.tile,"
                             "        p.data.width, p.data.height, p.data.raster === window.rasterId];");
  EXPECT_EQ(received.error, "");
  EXPECT_EQ(received.json, "[true,262144,1,[0,0,256,256],256,256,true]");
  // The same tile through the raster scheme carries the same pixels.
  auto same = run_script(host->web_view(),
                         "await window.__TW__.invoke('pdf_raster_want', {id: window.rasterId, wanted: "
                         "[[1, 65536, [0, 0, 256, 256], true]]});"
                         "const r = await fetch(`twraster://localhost/${window.rasterId}/1/65536/0/0/256/256`);"
                         "const fetched = new Uint8Array(await r.arrayBuffer());"
                         "const posted = new Uint8Array(window.posted[0].buffer);"
                         "return fetched.length === posted.length && fetched.every((b, i) => b === posted[i]);");
  EXPECT_EQ(same.error, "");
  // Lengths are compared too, so an empty or short body could not pass as equal.
  EXPECT_EQ(same.json, "true");
}

}  // namespace
}  // namespace tw
