// Confinement of page-named paths to the application data folder and the files opened with the
// program, on real files and links in a temporary folder.
#include "core/app_data_paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/opened_files.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class Confinement : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"})
      if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    std::string pattern = (fs::temp_directory_path() / "tw-confine-XXXXXX").string();
    root = fs::canonical(mkdtemp(pattern.data()));
    setenv("APPDATA", root.c_str(), 1);
    fs::create_directories(app() / "sub");
    fs::create_directories(root / "com.tarnwell.desktopX");
    for (const fs::path& p : {app() / "doc.pdf", root / "x.pdf", root / "y.pdf", root / "com.tarnwell.desktopX" / "f.pdf"})
      std::ofstream(p) << "%PDF";
    fs::create_symlink(root / "x.pdf", app() / "link.pdf");
    fs::create_directory_symlink(root, root / "alias");
  }
  void TearDown() override {
    reset_opened_files_for_test();
    set_opened_files_poisoned_for_test(false);
    unsetenv("APPDATA");
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(root);
  }
  fs::path app() const { return root / "com.tarnwell.desktop"; }
  // The canonical path as text, or "err " and the error.
  static std::string resolved(const fs::path& p) {
    auto r = resolve_in_app_data(p.string());
    return r ? r->string() : "err " + r.error();
  }

  fs::path root;
  std::vector<std::pair<std::string, std::string>> saved;
};

const std::string kRefused = std::string("err ") + kOutsideAppData;

TEST_F(Confinement, PathsInsideResolveToTheirCanonicalFormAndOthersAreRefused) {
  const struct {
    fs::path given;
    std::string expected;
  } cases[] = {
      {app() / "doc.pdf", (app() / "doc.pdf").string()},
      {app() / "sub" / ".." / "doc.pdf", (app() / "doc.pdf").string()},
      {app() / "." / "sub" / "", (app() / "sub").string()},
      {app(), app().string()},
      {root / "alias" / "com.tarnwell.desktop" / "doc.pdf", (app() / "doc.pdf").string()},
      {app() / ".." / "x.pdf", kRefused},
      {app() / "link.pdf", kRefused},
      {root / "com.tarnwell.desktopX" / "f.pdf", kRefused},
      {app() / "missing.pdf", "err No such file or directory (os error 2)"},
      {root / "nowhere" / "missing.pdf", "err No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.given), c.expected) << c.given;
}

TEST_F(Confinement, FilesOpenedWithTheProgramOpenFromAnywhere) {
  allow_opened_files({root / "alias" / "x.pdf"});  // stored as handed over, not canonical
  EXPECT_EQ(resolved(root / "x.pdf"), (root / "x.pdf").string());
  EXPECT_EQ(resolved(app() / "link.pdf"), (root / "x.pdf").string());
  EXPECT_EQ(resolved(root / "y.pdf"), kRefused);

  set_opened_files_poisoned_for_test(true);
  EXPECT_EQ(resolved(root / "x.pdf"), kRefused);
  EXPECT_EQ(resolved(app() / "doc.pdf"), (app() / "doc.pdf").string());
}

TEST_F(Confinement, WithoutADataFolderOnlyOpenedFilesAreAllowed) {
  for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"}) unsetenv(name);
  EXPECT_EQ(resolved(app() / "doc.pdf"), kRefused);
  allow_opened_files({app() / "doc.pdf"});
  EXPECT_EQ(resolved(app() / "doc.pdf"), (app() / "doc.pdf").string());
}

TEST_F(Confinement, AMissingDataFolderAllowsNothingButOpenedFiles) {
  setenv("APPDATA", (root / "nowhere").c_str(), 1);
  EXPECT_EQ(resolved(root / "x.pdf"), kRefused);
}

}  // namespace
}  // namespace tw
