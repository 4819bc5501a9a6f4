// Confinement of page-named paths to the application data folder and the files opened with the
// program, on real files and links in a temporary folder.
#include "core/app_data_paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/globals.hpp"
#include "core/opened_files.hpp"
#include "support/swapped_folder.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary root in which com.tarnwell.desktop is the data folder, found through
// APPDATA, with files inside it, files beside it and links across the border. The environment and
// the list of opened files belong to the whole process, so TearDown puts both back.
class Confinement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only variables that are set get saved. TearDown first unsets APPDATA and then restores the
    // saved ones, so a variable that was absent before is absent again.
    for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"})
      if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "tw-confine-XXXXXX").string();
    // The temporary folder may itself lie behind a link. Without the canonical form, the expected
    // paths would differ from the resolved ones.
    root = fs::canonical(mkdtemp(pattern.data()));
    setenv("APPDATA", root.c_str(), 1);
    fs::create_directories(app() / "sub");
    // The data folder's path is a textual prefix of this one, so a check that compared only the
    // leading characters would let f.pdf through.
    fs::create_directories(root / "com.tarnwell.desktopX");
    for (const fs::path& p : {app() / "doc.pdf", root / "x.pdf", root / "y.pdf", root / "com.tarnwell.desktopX" / "f.pdf"})
      std::ofstream(p) << "%PDF";
    // One link leads out of the data folder and one stays inside it, so the tests can tell that
    // the target decides and not the link's own place.
    fs::create_symlink(root / "x.pdf", app() / "link.pdf");
    fs::create_symlink(app() / "doc.pdf", app() / "inner.pdf");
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
  // The canonical path of the file opened as text, or "err " and the error.
  static std::string resolved(const fs::path& p) {
    auto r = resolve_in_app_data(p.string());
    return r ? r->place.canonical.string() : "err " + r.error();
  }

  fs::path root;
  std::vector<std::pair<std::string, std::string>> saved;
};

// What resolved() returns for a path that is refused as lying outside the data folder.
const std::string kRefused = std::string("err ") + kOutsideAppData;

TEST_F(Confinement, FilesInsideOpenWithTheirCanonicalPathAndOthersAreRefused) {
  // The outcome follows the file that is reached, not the text: sub/../doc.pdf is accepted as
  // doc.pdf, while ../x.pdf is refused although its text begins with the data folder. A missing
  // file gives the system's error even outside the folder, so refusal applies only to files that
  // exist.
  const struct {
    fs::path given;
    std::string expected;
  } cases[] = {
      {app() / "doc.pdf", (app() / "doc.pdf").string()},
      {app() / "sub" / ".." / "doc.pdf", (app() / "doc.pdf").string()},
      {app() / "." / "sub" / "", "err Is a directory (os error 21)"},
      {app(), "err Is a directory (os error 21)"},
      {root / "alias" / "com.tarnwell.desktop" / "doc.pdf", (app() / "doc.pdf").string()},
      {app() / "inner.pdf", (app() / "doc.pdf").string()},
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
  // The link lies in the data folder but leads to x.pdf outside. It was refused in the test above
  // and passes here because its target is an opened file.
  EXPECT_EQ(resolved(app() / "link.pdf"), (root / "x.pdf").string());
  EXPECT_EQ(resolved(root / "y.pdf"), kRefused);

  // A poisoned list of opened files allows nothing, so x.pdf is refused again, while the data
  // folder goes on working without the list.
  set_opened_files_poisoned_for_test(true);
  EXPECT_EQ(resolved(root / "x.pdf"), kRefused);
  EXPECT_EQ(resolved(app() / "doc.pdf"), (app() / "doc.pdf").string());
}

TEST_F(Confinement, WithoutADataFolderOnlyOpenedFilesAreAllowed) {
  // With all three variables gone there is no data folder to find, so even doc.pdf is refused
  // until it is listed as opened.
  for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"}) unsetenv(name);
  EXPECT_EQ(resolved(app() / "doc.pdf"), kRefused);
  allow_opened_files({app() / "doc.pdf"});
  EXPECT_EQ(resolved(app() / "doc.pdf"), (app() / "doc.pdf").string());
}

TEST_F(Confinement, AMissingDataFolderAllowsNothingButOpenedFiles) {
  // The variable is set but its folder does not exist. The caller still gets the plain refusal,
  // not an error about the folder.
  setenv("APPDATA", (root / "nowhere").c_str(), 1);
  EXPECT_EQ(resolved(root / "x.pdf"), kRefused);
}

// The data folder serves only while it is a folder of the user's own that nobody else may write to.
TEST_F(Confinement, ADataFolderThatIsALinkOrOpenToOthersConfinesToNothing) {
  const fs::path secret = root / "home" / ".ssh" / "id_rsa";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << "key";
  fs::remove_all(app());
  // The data folder's name now leads to the home folder. If the link were simply followed, id_rsa
  // would appear to lie inside the data folder.
  fs::create_directory_symlink(root / "home", app());
  EXPECT_EQ(resolved(app() / ".ssh" / "id_rsa"), kRefused);
  // The variant confined to the data folder alone reports why the folder cannot serve, where the
  // other one gives only the general refusal.
  EXPECT_EQ(resolve_in_app_data_only((app() / ".ssh" / "id_rsa").string()).error(),
            "the data folder " + app().string() + " is a link; it must be a folder of its own");

  // Removes the link itself and leaves the home folder behind it in place.
  fs::remove(app());
  fs::create_directory(app());
  std::ofstream(app() / "doc.pdf") << "%PDF";
  // The mode comes to 0775. The group's write bit is what disqualifies the folder, as the check
  // below accepts 0755.
  fs::permissions(app(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(resolved(app() / "doc.pdf"), kRefused);
}

TEST_F(Confinement, TheDataFolderCheckNamesWhatIsWrong) {
  const fs::path folder = root / "checked";
  const std::string name = "the data folder " + folder.string();
  struct Case {
    const char* what;
    // Creates the entry from nothing. The mode is set by chmod afterwards because the one given at
    // creation depends on the umask. With mode 01777 the sticky bit does not excuse write access
    // for others.
    std::function<void()> make;
    std::string fault;  // empty: may serve
  } cases[] = {
      {"a private folder", [&] { fs::create_directory(folder); ::chmod(folder.c_str(), 0700); }, ""},
      {"a folder others may read", [&] { fs::create_directory(folder); ::chmod(folder.c_str(), 0755); }, ""},
      {"a link to a folder", [&] { fs::create_directory_symlink(app(), folder); },
       name + " is a link; it must be a folder of its own"},
      {"a folder the group may write", [&] { fs::create_directory(folder); ::chmod(folder.c_str(), 0770); },
       name + " can be written by other users (mode 0770); only its owner may write to it"},
      {"a folder anyone may write", [&] { fs::create_directory(folder); ::chmod(folder.c_str(), 01777); },
       name + " can be written by other users (mode 1777); only its owner may write to it"},
      {"a file", [&] { std::ofstream(folder) << "x"; }, name + " is not a folder"},
      {"nothing", [] {}, name + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // For the link case this deletes only the link, so the data folder it points to survives for
    // the later cases.
    fs::remove_all(folder);
    c.make();
    auto checked = check_data_folder(folder);
    EXPECT_EQ(checked ? "" : checked.error(), c.fault) << c.what;
  }

  // Skipping leaves the test at this point, so whatever must run for every user has to stand above
  // this line.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::remove_all(folder);
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);
  EXPECT_EQ(check_data_folder(folder).error(), name + " belongs to another user (uid 4321)");
}

// Whatever modes an older build or the umask left, the prepared folder is the user's alone.
TEST_F(Confinement, PreparingTheDataFolderMakesItPrivateOrRefusesIt) {
  // Neither parent folder exists yet, so preparing has to create the whole chain.
  const fs::path made = root / "fresh" / "parents" / kAppIdentifier;
  // Keeps the set-id and sticky bits along with the permissions, so a leftover 02000 would show. A
  // path that cannot be read gives 0.
  const auto mode_of = [](const fs::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  auto prepared = prepare_data_folder(made);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->path, made);
  EXPECT_EQ(mode_of(made), 0700u);
  // Each mode must end as exactly 0700: 02775 loses its set-group bit and the access of others,
  // and 0500 gains the missing write bit of its owner.
  for (const mode_t left : {0700u, 0755u, 0775u, 02775u, 0711u, 0500u}) {
    ::chmod(made.c_str(), left);
    auto again = prepare_data_folder(made);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path, made);
    EXPECT_EQ(mode_of(made), 0700u) << std::oct << left;
  }

  fs::remove_all(app());
  fs::create_directory_symlink(root / "fresh", app());
  EXPECT_EQ(prepare_data_folder(app()).error(), "the data folder " + app().string() + " is a link; it must be a folder of its own");
  // With a plain file in the parent's place the folder cannot be made, and the system's error is
  // passed on under the folder's name.
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(prepare_data_folder(root / "file" / kAppIdentifier).error(),
            "the data folder " + (root / "file" / kAppIdentifier).string() + ": Not a directory (os error 20)");
}

// A program of the same user exchanging the data folder with a link to the home folder after the
// start: paths are confined to the folder opened then, so nothing of the home folder is ever opened.
TEST_F(Confinement, ADataFolderSwappedForALinkAfterTheStartOpensNothingOutsideIt) {
  const fs::path secret = root / "home" / ".ssh" / "id_rsa";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << "key";
  auto prepared = prepare_data_folder(app());
  ASSERT_TRUE(prepared) << prepared.error();
  // The handle is passed along with the path because the path alone may lead elsewhere once the
  // swapping begins.
  set_data_root(prepared->path, prepared->handle);
  fs::create_directory_symlink(root / "home", root / "link");
  // Counts lookups that succeeded in opening the secret. A failed lookup may carry different
  // errors depending on the moment of the exchange, so the texts are not compared.
  int outside = 0;
  const auto exchanges = test::run_while_swapping(app(), root / "link", 1000, [&] {
    for (const auto& found : {resolve_in_app_data((app() / ".ssh" / "id_rsa").string()),
                              resolve_in_app_data_only((app() / ".ssh" / "id_rsa").string())})
      if (found) ++outside;
  });
  // Without a single exchange during the lookups the count of zero would prove nothing.
  ASSERT_GT(exchanges, 0u);
  EXPECT_EQ(outside, 0);
  // The folder's own document must still open, so that refusing everything would not pass.
  auto own = resolve_in_app_data_only((app() / "doc.pdf").string());
  EXPECT_TRUE(own) << own.error();
  // TearDown does not undo set_data_root, so it is undone here. Otherwise later tests would be
  // confined to this test's folder, which is deleted.
  reset_data_root_for_test();
}

}  // namespace
}  // namespace tw
