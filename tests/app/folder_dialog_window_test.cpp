// The folder picker command on the desktop host: the real folder dialog, answered through its test
// seam, opens in the known folder asked for and its choice is remembered.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "app/folder_dialog.hpp"
#include "core/globals.hpp"
#include "desktop_window_fixture.hpp"
#include "json/json.hpp"
#include "support/read_file.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::pump_until;
using test::run_script;

class FolderDialogWindow : public test::DesktopWindowTest {
 protected:
  void SetUp() override {
    make_root("tw-folder-dialog", {"home/Documents", "home/Courses", "data"});
    set_data_root(root / "data");
    open_host();
  }
  void TearDown() override {
    set_folder_dialog_answer_for_test(nullptr);
    DesktopWindowTest::TearDown();
    reset_data_root_for_test();
  }
};

std::string owned_text(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

TEST_F(FolderDialogWindow, PicksAFolderInTheRealDialog) {
  const fs::path chosen = root / "home" / "Courses";
  struct Seen {
    std::string start;
    bool shown = false;
  } seen;
  set_folder_dialog_answer_for_test([&](GtkFileChooser* chooser) {
    seen.shown = true;
    // The dialog loads its folder in the background: let it, as a user would wait for it.
    pump_until([&] { return !(seen.start = owned_text(gtk_file_chooser_get_current_folder(chooser))).empty(); },
               std::chrono::seconds(10));
    // A selection made while the dialog is still loading can be dropped (seen once in a loaded run):
    // select again, as a user would click again, until the dialog shows it.
    auto shows_chosen = [&] { return owned_text(gtk_file_chooser_get_filename(chooser)) == chosen.string(); };
    for (int attempt = 0; attempt < 5 && !shows_chosen(); ++attempt) {
      gtk_file_chooser_select_filename(chooser, chosen.c_str());
      pump_until(shows_chosen, std::chrono::seconds(3));
    }
    return static_cast<int>(GTK_RESPONSE_ACCEPT);
  });
  auto r = run_script(host->web_view(),
                      "return JSON.stringify(await window.__TW__.invoke('auto_import_pick_folder', {kind: 'documents'}));");
  EXPECT_EQ(r.error, "");
  // The page's JSON.stringify keeps the reply's key order.
  EXPECT_EQ(nlohmann::json::parse(r.json), R"({"kind":"custom","path":")" + chosen.string() +
                        R"(","name":"Courses","exists":true,"granted":true,"needsPicker":false})");
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.start, (root / "home" / "Documents").string());
  EXPECT_EQ(test::read_file(root / "data" / "auto_import_folders.json"),
            "{\n  \"folders\": [\n    {\n      \"kind\": \"custom\",\n      \"path\": \"" + chosen.string() + "\"\n    }\n  ]\n}");

  set_folder_dialog_answer_for_test([](GtkFileChooser*) { return static_cast<int>(GTK_RESPONSE_CANCEL); });
  r = run_script(host->web_view(), "return await window.__TW__.invoke('auto_import_pick_folder', {kind: 'custom'});");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.json, "null");
}

}  // namespace
}  // namespace tw
