// The folder picker command on the desktop host: the real folder dialog, answered through its test
// seam, opens in the known folder asked for and its choice is remembered.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/desktop_host.hpp"
#include "app/folder_dialog.hpp"
#include "core/globals.hpp"
#include "page_driver.hpp"
#include "shell/app_pages.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::pump_until;
using test::run_script;

class FolderDialogWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-folder-dialog-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::create_directories(root / "home" / "Documents");
    fs::create_directories(root / "home" / "Courses");
    fs::create_directories(root / "config");
    fs::create_directories(root / "data");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    set_data_root(root / "data");

    DesktopConfig config;
    config.app_pages = serve_app_page;
    host = std::make_unique<DesktopHost>(std::move(config));
    set_host(host.get());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(host->gtk_window()); }, std::chrono::seconds(90)));
  }
  void TearDown() override {
    set_folder_dialog_answer_for_test(nullptr);
    set_host(nullptr);
    host.reset();
    reset_data_root_for_test();
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(root);
  }

  fs::path root;
  std::vector<std::pair<std::string, std::string>> saved;
  std::unique_ptr<DesktopHost> host;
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
    gtk_file_chooser_select_filename(chooser, chosen.c_str());
    pump_until([&] { return owned_text(gtk_file_chooser_get_filename(chooser)) == chosen.string(); }, std::chrono::seconds(10));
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
  std::ifstream stored(root / "data" / "auto_import_folders.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}),
            "{\n  \"folders\": [\n    {\n      \"kind\": \"custom\",\n      \"path\": \"" + chosen.string() + "\"\n    }\n  ]\n}");

  set_folder_dialog_answer_for_test([](GtkFileChooser*) { return static_cast<int>(GTK_RESPONSE_CANCEL); });
  r = run_script(host->web_view(), "return await window.__TW__.invoke('auto_import_pick_folder', {kind: 'custom'});");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.json, "null");
}

}  // namespace
}  // namespace tw
