// The exams commands that need the desktop host: an ordered record reaching the page, and the real
// save dialog answered through its test seam.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "app/save_dialog.hpp"
#include "core/globals.hpp"
#include "desktop_window_fixture.hpp"
#include "json/json.hpp"
#include "support/fake_service.hpp"
#include "support/read_file.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::pump_until;
using test::run_script;

// Each test gets a fake service and a real host window, then calls commands from the page's script
// and checks what the script receives. Setup points HOME into the temporary root and sets the
// service address before the host opens. Dialog answers are callbacks that run while run_script
// waits, so they can fill in the test's local variables.
class ExamsWindow : public test::DesktopWindowTest {
 protected:
  void SetUp() override {
    make_root("tw-exams-window", {"home/Downloads", "out"});
    set_api_base_url(svc.base_url());
    open_host();
  }
  void TearDown() override {
    // The installed answer may hold references to locals of a test body that has already returned,
    // so it is dropped before the host is torn down.
    set_save_dialog_answer_for_test(nullptr);
    DesktopWindowTest::TearDown();
  }

  test::FakeService svc;
};

TEST_F(ExamsWindow, QuestionSourcesReachThePageInTheirDeclaredOrder) {
  // The reply carries three fields in another order; the page must still see all seven keys, with
  // documentId first.
  svc.on("GET", "/question-sources",
         test::Reply::text(200, R"({"items":[{"prompt":"p","bankStatus":"b","documentId":"d"}]})", "application/json"));
  auto r = run_script(host->web_view(),
                      "const s = await window.__TW__.invoke('exams_question_sources');"
                      "return Object.keys(s[0]);");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.json, R"(["documentId","moduleId","materialId","filename","confidence","prompt","bankStatus"])");
}

TEST_F(ExamsWindow, GuideSheetOpensTheRealChooserAndWritesTheChosenFile) {
  svc.on("GET", "/modules/m/guide/sheet", test::Reply::text(200, "%PNG sheet", "image/png"));
  struct Seen {
    std::string name, filter, folder;
    bool shown = false;
  } seen;
  const fs::path out = root / "out";
  set_save_dialog_answer_for_test([&](GtkFileChooser* chooser) {
    seen.shown = true;
    if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
      seen.name = name;
      g_free(name);
    }
    // Unlike the chooser's name, folder and URI strings, the filter's name stays owned by the
    // filter and is not freed.
    if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser)) seen.filter = gtk_file_filter_get_name(filter);
    // The dialog loads its folder in the background: let it, as a user would wait for it.
    auto text_of = [](gchar* text) {
      std::string out = text ? text : "";
      g_free(text);
      return out;
    };
    // Each poll stores the folder again, and a null one becomes an empty string that keeps the
    // wait going. This has to finish before the folder is changed below, or the starting folder
    // would be lost.
    pump_until([&] { return !(seen.folder = text_of(gtk_file_chooser_get_current_folder(chooser))).empty(); },
               std::chrono::seconds(10));
    gtk_file_chooser_set_current_folder(chooser, out.c_str());
    gtk_file_chooser_set_current_name(chooser, "chosen.png");
    const std::string wanted = "file://" + (out / "chosen.png").string();
    // The URI matches only once both the new folder and the new name have taken effect; accepting
    // earlier could save elsewhere.
    pump_until([&] { return text_of(gtk_file_chooser_get_uri(chooser)) == wanted; }, std::chrono::seconds(10));
    return static_cast<int>(GTK_RESPONSE_ACCEPT);
  });
  auto r = run_script(host->web_view(),
                      "return await window.__TW__.invoke('guide_sheet_save', {moduleId: 'm', format: 'PNG'});");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.json, nlohmann::json((out / "chosen.png").string()).dump());
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.name, "quick-sheet.png");
  EXPECT_EQ(seen.filter, "PNG");
  EXPECT_EQ(seen.folder, (root / "home" / "Downloads").string());
  EXPECT_EQ(test::read_file(out / "chosen.png"), "%PNG sheet");

  // Cancelling must reach the page as a plain null, not as an error.
  set_save_dialog_answer_for_test([](GtkFileChooser*) { return static_cast<int>(GTK_RESPONSE_CANCEL); });
  r = run_script(host->web_view(), "return await window.__TW__.invoke('guide_sheet_save', {moduleId: 'm', format: 'pdf'});");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.json, "null");
}

}  // namespace
}  // namespace tw
