// The offered folders: the store file's exact bytes and strict reading, the status list, removal,
// and the folder dialog answered through the headless host.
#include "auto_import/folder_store.hpp"

#include <fmt/format.h>

#include "command_fixture.hpp"
#include "support/read_file.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;

// These tests pin the saved folder list and the commands that work on it. The plain tests pass
// text to folder_store_text, folder_store_from_text and offered_folder_name directly. The fixture
// tests seed the store with folder_store_save, send a named command, compare the whole answer ("ok
// ..." or "err ...") and read the store back. The folder dialog is scripted, so
// script_folder_dialog has to come before the pick that consumes its answer. Resetting the data
// root is left to the end of a test, because storing a folder fails from then on.
TEST(FolderStore, WritesTheFixedLayoutAndReadsItBack) {
  struct Case {
    std::vector<Saved> folders;
    std::string text;
  } cases[] = {
      {{}, "{\n  \"folders\": []\n}"},
      {{{FolderKind::custom, "/a/b", std::nullopt}, {FolderKind::downloads, "/d", "bm"}},
       "{\n  \"folders\": [\n    {\n      \"kind\": \"custom\",\n      \"path\": \"/a/b\"\n    },\n    {\n"
       "      \"kind\": \"downloads\",\n      \"path\": \"/d\",\n      \"bookmark\": \"bm\"\n    }\n  ]\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_store_text(c.folders), c.text);
    // An unreadable text gives an empty result, which is unequal to an empty vector, so the first
    // case also proves that the text was accepted.
    EXPECT_EQ(folder_store_from_text(c.text), c.folders);
  }
}

// The first case shows what is tolerated: unknown keys at both levels and a null bookmark. The
// others each break one thing, such as a missing path, a path given twice, a kind in the wrong
// case or text after the closing brace. In the second case a good entry stands before the bad one
// and is still not returned.
TEST(FolderStore, OneBadEntryHidesEveryEntry) {
  const std::vector<Saved> one{{FolderKind::desktop, "/x", std::nullopt}};
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {R"({"folders":[{"kind":"desktop","path":"/x","extra":1,"bookmark":null}],"other":true})", true},
      {R"({"folders":[{"kind":"desktop","path":"/x"},{"kind":"custom"}]})", false},
      {R"({"folders":[{"kind":"desktop","path":"/x","path":"/y"}]})", false},
      {R"({"folders":[{"kind":"Desktop","path":"/x"}]})", false},
      {R"({"folders":[{"kind":"desktop","path":7}]})", false},
      {R"({"folders":[{"kind":"desktop","path":"/x","bookmark":1}]})", false},
      {R"({"folders":null})", false},
      {R"([])", false},
      {R"({"folders":[{"kind":"desktop","path":"/x"}]} x)", false},
  };
  for (const auto& c : cases) {
    auto read = folder_store_from_text(c.text);
    EXPECT_EQ(read.has_value(), c.readable) << c.text;
    // An unreadable case has no value to dereference, so the contents are compared only for the
    // readable one.
    if (c.readable) {
      EXPECT_EQ(*read, one);
    }
  }
  // A missing "folders" key means an empty list, while a null one, tested above, makes the text
  // unreadable.
  EXPECT_EQ(folder_store_from_text("{}"), std::vector<Saved>{});
}

// Trailing slashes and a trailing "." are skipped, so "a/./" gives "a". Where no ordinary last
// component remains, as in "/", "a/.." or ".", the path itself comes back unchanged. A backslash
// is an ordinary character here.
TEST(FolderStore, DisplayNameIsTheLastComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/Docs", "Docs"}, {"a/Docs/", "Docs"},   {"/", "/"},        {"a/..", "a/.."},   {"a/./", "a"},
      {"dir\\name", "dir\\name"}, {"//x//", "x"},       {"", ""},          {".", "."},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(offered_folder_name(path), name) << path;
}

class FolderCommands : public fixtures::CommandFixture {
 protected:
  fs::path store_file() const { return root / FOLDER_STORE_FILE; }
  std::string store_bytes() const { return tw::test::read_file(store_file()); }
  void store(const std::vector<Saved>& folders) { ASSERT_TRUE(folder_store_save(folders)); }
  // Builds the expected JSON by hand, key order included, because answers are compared as text.
  // Nothing is escaped, so a path holding a quote or a backslash would not match.
  std::string status(std::string_view kind, const fs::path& path, std::string_view name, bool exists) const {
    return fmt::format(R"({{"kind":"{}","path":"{}","name":"{}","exists":{},"granted":true,"needsPicker":false}})", kind,
                       path.string(), name, exists);
  }
  // Holds only while Downloads exists under home and Documents and Desktop do not; a test that
  // creates either of those must spell out its own statuses.
  std::string known_statuses() const {
    return status("downloads", home / "Downloads", "Downloads", true) + "," +
           status("documents", home / "Documents", "Documents", false) + "," +
           status("desktop", home / "Desktop", "Desktop", false);
  }
};

TEST_F(FolderCommands, ListsKnownFoldersThenCustomOnes) {
  fs::create_directories(home / "Downloads");
  EXPECT_EQ(call("auto_import_folders"), "ok [" + known_statuses() + "]");

  fs::create_directories(home / "курс");
  test_files::write_bytes(home / "file.txt", "x");
  // The stored downloads entry has no effect on the answer: known folders are located from the
  // home directory and only custom entries are added from the store. The trailing slash stays in
  // the path but not in the name, and a regular file counts as not existing.
  store({{FolderKind::downloads, "/elsewhere", std::nullopt},
         {FolderKind::custom, (home / "курс").string() + "/", std::nullopt},
         {FolderKind::custom, "/", std::nullopt},
         {FolderKind::custom, (home / "file.txt").string(), std::nullopt},
         {FolderKind::custom, (home / "gone").string(), std::nullopt}});
  EXPECT_EQ(call("auto_import_folders"),
            "ok [" + known_statuses() + "," + status("custom", (home / "курс").string() + "/", "курс", true) + "," +
                status("custom", "/", "/", true) + "," + status("custom", home / "file.txt", "file.txt", false) + "," +
                status("custom", home / "gone", "gone", false) + "]");

  // The user-dirs file moves a known folder at once.
  fs::create_directories(home / ".config");
  // The stream is a temporary, so it is closed and flushed at the end of this statement, before
  // the next line reads the file.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
  EXPECT_EQ(folder_status_list().front(), (FolderStatus{FolderKind::downloads, (home / "dl").string(), "dl", false}));
}

// Paths are compared as text, whatever the kind: "/x" takes the custom and the desktop entry with
// it, and leaves "/X" and "/x/".
TEST_F(FolderCommands, RemovesEveryEntryWithExactlyThatPath) {
  // Nothing has been stored by this test yet; removal still succeeds and writes an empty list.
  EXPECT_EQ(call("auto_import_remove_folder", {{"path", "/x"}}), "ok null");
  EXPECT_EQ(store_bytes(), "{\n  \"folders\": []\n}");

  store({{FolderKind::custom, "/x", "keep"},
         {FolderKind::custom, "/X", std::nullopt},
         {FolderKind::desktop, "/x", std::nullopt},
         {FolderKind::custom, "/x/", std::nullopt},
         {FolderKind::custom, "/y", "bm"}});
  EXPECT_EQ(call("auto_import_remove_folder", {{"path", "/x"}}), "ok null");
  EXPECT_EQ(folder_store_load(), (std::vector<Saved>{{FolderKind::custom, "/X", std::nullopt},
                                                     {FolderKind::custom, "/x/", std::nullopt},
                                                     {FolderKind::custom, "/y", "bm"}}));

  EXPECT_EQ(call("auto_import_remove_folder", {{"path", 3}}),
            "err invalid args `path` for command `auto_import_remove_folder`: invalid type: integer `3`, expected a string");
  reset_data_root_for_test();
  EXPECT_EQ(call("auto_import_remove_folder", {{"path", "/y"}}), "err no app data dir");
  // This command needs no data directory, so it answers even after the reset.
  EXPECT_EQ(call("auto_import_sandboxed"), "ok false");
}

TEST_F(FolderCommands, PickerStoresThePickUnderItsKind) {
  const fs::path downloads = home / "Downloads";
  const fs::path courses = home / "Courses";
  fs::create_directories(downloads);
  fs::create_directories(courses);
  store({{FolderKind::downloads, "/old-downloads", std::nullopt}, {FolderKind::custom, "/kept", "bm"}});

  // Confirming the known folder replaces the earlier entry of its kind; written another way, its text
  // matches no listed status, so the answer is null although the file changed.
  host.script_folder_dialog(downloads.string() + "//");
  EXPECT_EQ(call("auto_import_pick_folder", {{"kind", "downloads"}}), "ok null");
  // The "/old-downloads" entry is gone, the new one is appended, and the custom entry keeps its
  // bookmark.
  EXPECT_EQ(folder_store_load(), (std::vector<Saved>{{FolderKind::custom, "/kept", "bm"},
                                                     {FolderKind::downloads, downloads.string() + "//", std::nullopt}}));
  EXPECT_EQ(host.folder_dialog_starts().back(), std::optional(downloads));

  // Elsewhere under a known kind, or under any other kind text: custom; a second pick moves it last.
  host.script_folder_dialog(courses.string());
  // Kinds are matched by exact text: "Desktop" is not "desktop", so the dialog gets no start
  // folder and the pick is stored as custom.
  EXPECT_EQ(call("auto_import_pick_folder", {{"kind", "Desktop"}}), "ok " + status("custom", courses, "Courses", true));
  EXPECT_EQ(host.folder_dialog_starts().back(), std::nullopt);
  host.script_folder_dialog("/kept");
  // A picked folder need not exist; it is stored and reported with exists false.
  EXPECT_EQ(call("auto_import_pick_folder", {{"kind", "custom"}}), "ok " + status("custom", "/kept", "kept", false));
  host.script_folder_dialog(courses.string());
  EXPECT_EQ(call("auto_import_pick_folder", {{"kind", "downloads"}}), "ok " + status("custom", courses, "Courses", true));
  // Picking "/kept" again wrote a fresh entry, so its bookmark "bm" is gone. Courses was picked
  // twice and appears once, at the end.
  EXPECT_EQ(folder_store_load(),
            (std::vector<Saved>{{FolderKind::downloads, downloads.string() + "//", std::nullopt},
                                {FolderKind::custom, "/kept", std::nullopt},
                                {FolderKind::custom, courses.string(), std::nullopt}}));

  // A custom pick of a known folder answers the known folder's status.
  host.script_folder_dialog(downloads.string());
  EXPECT_EQ(call("auto_import_pick_folder", {{"kind", "custom"}}), "ok " + status("downloads", downloads, "Downloads", true));

  // Cancelling and a pick that is no local folder leave the file as it was.
  const std::string before = store_bytes();
  host.script_folder_dialog(std::nullopt);
  EXPECT_EQ(call("auto_import_pick_folder", {{"kind", "desktop"}}), "ok null");
  host.script_folder_dialog("sftp://host/dir");
  EXPECT_EQ(call("auto_import_pick_folder", {{"kind", "desktop"}}), "err URL is not a valid path");
  EXPECT_EQ(store_bytes(), before);

  EXPECT_EQ(call("auto_import_pick_folder", nlohmann::json::object()),
            "err invalid args `kind` for command `auto_import_pick_folder`: command auto_import_pick_folder missing "
            "required key kind");
  reset_data_root_for_test();
  host.script_folder_dialog(std::nullopt);
  // Cancelling answers null even without a data directory, since there is nothing to store; the
  // real pick below fails for lack of one.
  EXPECT_EQ(call("auto_import_pick_folder", {{"kind", "desktop"}}), "ok null");
  host.script_folder_dialog(courses.string());
  EXPECT_EQ(call("auto_import_pick_folder", {{"kind", "desktop"}}), "err no app data dir");
}

}  // namespace
}  // namespace tw::auto_import
