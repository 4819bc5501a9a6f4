// Held files and imports through the command table: files named by the ids of the remembered scan,
// the stored held list, the module keys, the jobs handed to the import and the one-import rule.
#include "auto_import/held_store.hpp"

#include "command_fixture.hpp"
#include "db/kv.hpp"
#include "shell/stderr_capture.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>

namespace tw::auto_import {
namespace {

using namespace std::chrono_literals;
using tw::test::Recorded;
using tw::test::Reply;

TEST(HeldStore, ModuleKeysIgnoreCaseAndSurroundingSpaceOfTheTitleOnly) {
  // The key is the course key, the separator 0x1f and the title, trimmed and in lower case. Take
  // care when adding cases: a title starting with a digit or a letter from a to f would be read as
  // part of the \x1f escape in the literal.
  EXPECT_EQ(module_key("c1", "  Week ONE\t"), "c1\x1fweek one");
  EXPECT_EQ(module_key("c1", "\u00a0\u0130STANBUL\u3000"), "c1\x1fi\u0307stanbul");
  EXPECT_NE(module_key("C1", "x"), module_key("c1", "x"));
  EXPECT_EQ(module_key("", ""), "\x1f");
}

TEST(HeldStore, ReadsObjectsStrictly) {
  // The two expected values differ only in kind; an absent kind and a null one must both read as
  // bare.
  const Held full{"/p", "n.pdf", "pdf", "s", "c", "m", "syllabus"};
  const Held bare{"/p", "n.pdf", "pdf", "s", "c", "m", std::nullopt};
  // A read without a value means that the text must be refused as a whole. Refusals cover a
  // missing field, a repeated key, an entry written as an array, a kind that is not text, a second
  // list after the first and an identity lacking some of its members. An unknown key is ignored.
  struct Case {
    std::string text;
    std::optional<std::vector<Held>> read;
  } cases[] = {
      {R"([{"path":"/p","name":"n.pdf","ext":"pdf","sha256":"s","courseKey":"c","moduleTitle":"m","kind":"syllabus"}])",
       std::vector{full}},
      {R"([{"x":1,"path":"/p","name":"n.pdf","ext":"pdf","sha256":"s","courseKey":"c","moduleTitle":"m"}])",
       std::vector{bare}},
      {R"([{"path":"/p","name":"n.pdf","ext":"pdf","sha256":"s","courseKey":"c","moduleTitle":"m","kind":null}])",
       std::vector{bare}},
      {R"([{"path":"/p","name":"n.pdf","ext":"pdf","courseKey":"c","moduleTitle":"m"}])", std::nullopt},
      {R"([{"path":"/p","path":"/q","name":"n.pdf","ext":"pdf","sha256":"s","courseKey":"c","moduleTitle":"m"}])", std::nullopt},
      {R"([["/p","n.pdf","pdf","s","c","m",null]])", std::nullopt},
      {R"([{"path":"/p","name":"n.pdf","ext":"pdf","sha256":"s","courseKey":"c","moduleTitle":"m","kind":1}])", std::nullopt},
      {R"([] [])", std::nullopt},
      {R"([{"path":"/p","name":"n.pdf","ext":"pdf","sha256":"s","courseKey":"c","moduleTitle":"m","kind":null,)"
       R"("identity":{"device":1,"inode":2,"size":3,"modifiedNs":4}}])",
       std::vector{Held{"/p", "n.pdf", "pdf", "s", "c", "m", std::nullopt, FileIdentity{1, 2, 3, 4}}}},
      {R"([{"path":"/p","name":"n.pdf","ext":"pdf","sha256":"s","courseKey":"c","moduleTitle":"m","identity":{"inode":2}}])",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = held_list_from_text(c.text);
    EXPECT_EQ(read.has_value(), c.read.has_value()) << c.text;
    if (read && c.read) {
      EXPECT_EQ(*read, *c.read);
    }
  }
  // The negative modifiedNs checks that a time before the epoch survives being written and read
  // back.
  const std::vector<Held> known{{"/p", "n.pdf", "pdf", "s", "c", "m", "syllabus", FileIdentity{1, 2, 3, -4}}};
  EXPECT_EQ(held_list_from_text(held_list_text(known)), known);
}

// Drives the commands by name through call(). Uploads go on in the background after a command has
// answered, so tests read their effects through created(), which first waits for the import to
// end. The service answers each create request with a storage address ending in the file's name,
// so a storage request can be traced to its file.
class HeldCommands : public fixtures::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    svc.on("POST", "/documents", [this](const Recorded& request) {
      const std::string name = request.json()["filename"];
      // Runs while a create request is being served, so waiting here keeps the import unfinished
      // for as long as a test needs.
      if (hold_creates) creates_released.wait();
      return Reply::json(200, {{"id", "d-" + name}, {"upload", {{"url", svc.base_url() + "/storage/" + name}}}});
    });
    svc.on_prefix("PUT", "/storage/", std::vector<Reply>{Reply::empty(200)});
    svc.on_prefix("POST", "/documents/", std::vector<Reply>{Reply::empty(200)});
    // This path also falls under the "/documents/" prefix above, whose reply has no body; the
    // announcement gets a JSON answer of its own.
    svc.on("POST", "/documents/auto-import/announce", Reply::json(200, {{"announced", true}}));
  }

  // Remembers a scan of files a, b and c (real files holding their names).
  void remember_scan() {
    auto files = std::make_shared<std::vector<FileAnalysis>>();
    for (std::string name : {"a", "b", "c"}) {
      FileAnalysis f;
      f.id = "id-" + name;
      f.path = folder / (name + ".pdf");
      f.name = name + ".pdf";
      f.ext = "pdf";
      // Hashes the same text that is written to the file below, so the fingerprint matches when
      // the upload checks it. No identity is set, and the held list stored from this scan has none
      // either.
      f.sha256 = test_files::sha_of("bytes " + name);
      test_files::write_bytes(f.path, "bytes " + name);
      files->push_back(std::move(f));
    }
    remember_last_scan(std::move(files));
  }
  // What each create request carried: file name, module, and the material's kind and title.
  std::vector<std::string> created() {
    // Without this wait the list could be read while workers are still sending. A test that set
    // hold_creates must call release_creates() first, or the wait runs its full ten seconds and
    // fails.
    EXPECT_TRUE(wait_for_imports_to_end(10s));
    std::vector<std::string> out;
    for (const auto& r : svc.requests_to("POST", "/documents")) {
      const auto body = r.json();
      // The third word is materialKind when the request has it and origin otherwise, so a syllabus
      // reads "syllabus" and other files "auto_import".
      out.push_back(body["filename"].get<std::string>() + " " + body["moduleId"].get<std::string>() + " " +
                    body.value("materialKind", body.value("origin", "")) + " " + body["materialTitle"].get<std::string>());
    }
    std::sort(out.begin(), out.end());  // two workers: any order
    return out;
  }
  // Gives nothing when the key is absent, which tests use to tell a removed list from a stored
  // empty one.
  std::optional<std::string> stored_held() {
    auto text = db::kv_get(HELD_LIST_KEY);
    EXPECT_TRUE(text);
    return text ? *text : std::nullopt;
  }

  // May be called once in a test: a promise throws when its value is set a second time.
  void release_creates() { release.set_value(); }

  test_files::TempFolder folder;
  // While set, the service answers no create request until release_creates: an import keeps running.
  std::atomic<bool> hold_creates{false};
  std::promise<void> release;
  // Shared, because several create requests may wait on it at once. It must be declared after
  // release, which it is made from.
  std::shared_future<void> creates_released = release.get_future().share();
};

TEST_F(HeldCommands, NeedARememberedScan) {
  const nlohmann::json items = nlohmann::json::array();
  // Even an empty selection is refused while no scan is remembered.
  EXPECT_EQ(call("auto_import_hold", {{"items", items}}), "err scan again");
  EXPECT_EQ(call("auto_import_upload", {{"items", items}}), "err scan again");
  // Arguments are read first.
  EXPECT_EQ(call("auto_import_hold", {{"items", {{{"id", "a"}}}}}),
            "err invalid args `items` for command `auto_import_hold`: missing field `courseKey`");
  EXPECT_EQ(call("auto_import_upload", {{"items", {{{"id", "a"}, {"moduleId", "m"}}}}, {"language", 5}}),
            "err invalid args `language` for command `auto_import_upload`: invalid type: integer `5`, expected a string");
  remember_scan();
  // Forgetting succeeds whether or not a scan is there; the upload below then fails just as it did
  // before the first scan.
  EXPECT_EQ(call("auto_import_forget"), "ok null");
  EXPECT_EQ(call("auto_import_forget"), "ok null");
  EXPECT_EQ(call("auto_import_upload", {{"items", items}}), "err scan again");
}

TEST_F(HeldCommands, HoldStoresTheMatchedItemsAndUploadHeldEndsTheHolding) {
  remember_scan();
  // An item may be an object or an array of its values in order. Unknown members are ignored, and
  // the id that is not in the scan is skipped, so five items give 4. The same file may be held
  // twice, here under the course keys "c1" and "C1".
  const nlohmann::json items = {{{"id", "id-a"}, {"courseKey", "c1"}, {"moduleTitle", " Week 1 "}, {"extra", 1}},
                                {"id-b", "c1", "Intro", "syllabus"},
                                {{"id", "id-missing"}, {"courseKey", "c1"}, {"moduleTitle", "x"}},
                                {{"id", "id-c"}, {"courseKey", "c2"}, {"moduleTitle", "Labs"}, {"kind", "Syllabus"}},
                                {{"id", "id-a"}, {"courseKey", "C1"}, {"moduleTitle", "week 1"}, {"kind", nullptr}}};
  EXPECT_EQ(call("auto_import_hold", {{"items", items}}), "ok 4");
  // Builds the exact stored text of one entry, so the order of its keys is checked too. Titles and
  // kinds must be kept as they were given, spaces and capitals included.
  auto held = [&](const std::string& name, const std::string& rest) {
    return R"({"path":")" + (folder / (name + ".pdf")).string() + R"(","name":")" + name + R"(.pdf","ext":"pdf","sha256":")" +
           test_files::sha_of("bytes " + name) + "\"," + rest + "}";
  };
  EXPECT_EQ(stored_held(), "[" + held("a", R"("courseKey":"c1","moduleTitle":" Week 1 ","kind":null)") + "," +
                               held("b", R"("courseKey":"c1","moduleTitle":"Intro","kind":"syllabus")") + "," +
                               held("c", R"("courseKey":"c2","moduleTitle":"Labs","kind":"Syllabus")") + "," +
                               held("a", R"("courseKey":"C1","moduleTitle":"week 1","kind":null)") + "]");
  EXPECT_EQ(call("auto_import_held_count"), "ok 4");

  // Only modules that are named upload; every held file stops being held.
  const nlohmann::json modules = {{{"courseKey", "c1"}, {"moduleTitle", "WEEK 1"}, {"moduleId", "m-old"}},
                                  {"c1", "intro", "m2"},
                                  {{"courseKey", "c1"}, {"moduleTitle", "week 1  "}, {"moduleId", "m1"}},
                                  {{"courseKey", "c2"}, {"moduleTitle", "labs"}, {"moduleId", "m3"}}};
  EXPECT_EQ(call("auto_import_upload_held", {{"modules", modules}, {"syllabusTitle", "Course syllabus"}, {"language", "de"}}),
            "ok 3");
  EXPECT_EQ(stored_held(), std::nullopt);
  EXPECT_EQ(call("auto_import_held_count"), "ok 0");
  // File b gets the title passed with the command, since its kind is "syllabus". The kind
  // "Syllabus" of file c does not count as one, so c is sent as an ordinary file under its own
  // name.
  EXPECT_EQ(created(), (std::vector<std::string>{"a.pdf m1 auto_import a", "b.pdf m2 syllabus Course syllabus",
                                                 "c.pdf m3 auto_import c"}));
  EXPECT_EQ(svc.requests_to("POST", "/documents")[0].json()["language"], "de");
}

TEST_F(HeldCommands, EmptySelectionsClearTheHeldList) {
  remember_scan();
  ASSERT_EQ(call("auto_import_hold", {{"items", {{"id-a", "c", "m", nullptr}}}}), "ok 1");
  // A hold replaces the earlier list, and when nothing matches the key is removed instead of an
  // empty list being stored. Each check starts from one held file, so that the clearing can be
  // seen.
  EXPECT_EQ(call("auto_import_hold", {{"items", {{"nothing", "c", "m", nullptr}}}}), "ok 0");
  EXPECT_EQ(stored_held(), std::nullopt);
  ASSERT_EQ(call("auto_import_hold", {{"items", {{"id-b", "c", "m", nullptr}}}}), "ok 1");
  EXPECT_EQ(call("auto_import_hold", {{"items", nlohmann::json::array()}}), "ok 0");
  EXPECT_EQ(call("auto_import_held_count"), "ok 0");

  ASSERT_EQ(call("auto_import_hold", {{"items", {{"id-b", "c", "m", nullptr}}}}), "ok 1");
  // With no modules named nothing can upload, yet the holding ends all the same and no import is
  // started.
  EXPECT_EQ(call("auto_import_upload_held", {{"modules", nlohmann::json::array()}, {"syllabusTitle", "S"}}), "ok 0");
  EXPECT_EQ(stored_held(), std::nullopt);
  EXPECT_EQ(call("auto_import_uploading"), "ok false");
  EXPECT_TRUE(created().empty());

  // An unreadable stored value counts as nothing held.
  ASSERT_TRUE(db::kv_set(HELD_LIST_KEY, R"([{"path":"/p"}])"));
  EXPECT_EQ(call("auto_import_held_count"), "ok 0");
}

TEST_F(HeldCommands, AScannedFileReplacedSinceTheScanIsNotSent) {
  test_files::write_bytes(folder / "secret", "private key");
  // The first case puts a symbolic link at the path, the second moves another regular file there,
  // and the third changes nothing, to prove that an untouched file still goes out.
  const struct {
    std::string name;
    std::function<void(const std::filesystem::path&)> replace;
  } cases[] = {
      {"link", [&](const std::filesystem::path& p) {
         std::filesystem::remove(p);
         std::filesystem::create_symlink(folder / "secret", p);
       }},
      {"other", [&](const std::filesystem::path& p) {
         test_files::write_bytes(folder / "other", "bytes other");
         std::filesystem::rename(folder / "other", p);
       }},
      {"same", [](const std::filesystem::path&) {}},
  };
  auto scanned = std::make_shared<std::vector<FileAnalysis>>();
  for (const auto& c : cases) {
    const auto path = folder / (c.name + ".pdf");
    test_files::write_bytes(path, "bytes " + c.name);
    // Must run before replace(), so that the scan records the original file.
    auto analysed = analyse_file({path, c.name + ".pdf", "pdf", "F", 0, 0}, 1, 100);
    ASSERT_TRUE(analysed);
    scanned->push_back(std::move(*analysed));
    c.replace(path);
  }
  // Copied because the scan is moved away on the next line, while its ids are still needed for the
  // items.
  const auto ids = *scanned;
  remember_last_scan(std::move(scanned));
  auto items = nlohmann::json::array();
  for (const auto& file : ids) items.push_back({{"id", file.id}, {"moduleId", "m1"}});
  // The answer counts the uploads that were started, not the files that were sent: two of the
  // three are refused later, in the background.
  EXPECT_EQ(call("auto_import_upload", {{"items", items}}), "ok 3");
  EXPECT_EQ(created(), std::vector<std::string>{"same.pdf m1 auto_import same"});
  for (const auto& sent : svc.requests()) EXPECT_EQ(sent.body.find("private key"), std::string::npos) << sent.target;
  EXPECT_EQ(svc.requests_to("PUT", "/storage/same.pdf").at(0).body, "bytes same");
}

// A held file and a found entry are sent only while the path still leads to the file chosen: a hard
// link to a private file, or a link in place of its folder, is refused before any byte leaves, also for
// an entry stored by an older version without the file's identity (its fingerprint then tells).
TEST_F(HeldCommands, HeldAndFoundFilesReplacedSinceTheyWereChosenAreNotSent) {
  namespace fs = std::filesystem;
  // The private file has the same name, x.pdf, so that a link in place of the folder still leads
  // to an existing file at the chosen path.
  fs::create_directories(folder / "private");
  test_files::write_bytes(folder / "private" / "x.pdf", "private key");
  // Neither replacement leaves a symbolic link as the last part of the path, so looking at that
  // part alone would show a regular file.
  const struct {
    std::string name;
    std::function<void(const fs::path&)> replace;
  } replacements[] = {
      {"hard link", [&](const fs::path& p) {
         fs::remove(p);
         fs::create_hard_link(folder / "private" / "x.pdf", p);
       }},
      {"folder link", [&](const fs::path& p) {
         fs::remove_all(p.parent_path());
         fs::create_directory_symlink(folder / "private", p.parent_path());
       }},
  };
  int round = 0;
  for (const auto& replacement : replacements) {
    for (const bool stored_identity : {true, false}) {
      for (const bool held : {true, false}) {
        SCOPED_TRACE(replacement.name + (stored_identity ? "" : ", stored without identity") + (held ? ", held" : ", found"));
        // Each of the eight runs gets a folder of its own, because a replacement may have turned
        // the earlier one into a link. The round number in the content also gives each run a
        // different fingerprint.
        const fs::path path = folder / ("round" + std::to_string(++round)) / "x.pdf";
        fs::create_directories(path.parent_path());
        test_files::write_bytes(path, "bytes " + std::to_string(round));
        auto file = analyse_file({path, "x.pdf", "pdf", "F", 0, 0}, 1, 100);
        ASSERT_TRUE(file && file->identity);
        // From here on the fingerprint is the only thing that can reveal the replacement.
        if (!stored_identity) file->identity.reset();
        if (held) {
          remember_last_scan(std::make_shared<std::vector<FileAnalysis>>(std::vector{*file}));
          ASSERT_EQ(call("auto_import_hold", {{"items", {{file->id, "c", "m", nullptr}}}}), "ok 1");
        } else {
          // The found list is written directly, with the first 16 characters of the fingerprint as
          // the id, and the command below names the entry by that id.
          ASSERT_TRUE(found_list_save({Found{.id = file->sha256.substr(0, 16), .path = path.string(), .name = "x.pdf",
                                             .ext = "pdf", .sha256 = file->sha256, .moduleId = "m",
                                             .identity = file->identity}}));
        }
        replacement.replace(path);
        svc.clear_requests();
        // Capturing starts before the command, since the message comes from the background upload.
        // created() waits for that upload to end, so it has to come before the text and the events
        // are read.
        tw::test::StderrCapture errors;
        if (held)
          EXPECT_EQ(call("auto_import_upload_held", {{"modules", {{"c", "m", "m1"}}}, {"syllabusTitle", "S"}}), "ok 1");
        else
          EXPECT_EQ(call("auto_import_found_add", {{"items", {{{"id", file->sha256.substr(0, 16)}, {"moduleId", "m1"}}}}}), "ok 1");
        EXPECT_TRUE(created().empty());
        EXPECT_TRUE(svc.requests_to("PUT", "/storage/x.pdf").empty());
        EXPECT_EQ(errors.text(), "[auto-import] upload failed: the file changed since it was chosen\n");
        // A refused file still counts as done, so the import finishes with one failure and
        // announces nothing.
        EXPECT_EQ(event_texts("auto-import-upload").back(),
                  R"({"done":1,"total":1,"failed":1,"finished":true,"announced":false})");
      }
    }
  }
}

TEST_F(HeldCommands, OneImportAtATime) {
  remember_scan();
  ASSERT_EQ(call("auto_import_hold", {{"items", {{"id-c", "c", "m", nullptr}}}}), "ok 1");
  // An empty selection answers 0 and must not leave an import marked as running.
  EXPECT_EQ(call("auto_import_upload", {{"items", nlohmann::json::array()}}), "ok 0");
  EXPECT_EQ(call("auto_import_uploading"), "ok false");

  hold_creates = true;
  // Each matched item is a job, so file a is sent twice, once into m1 and once into m2; the
  // unknown id zz is skipped, leaving 2. The service holds back the create replies, so the import
  // is still running during the checks below.
  EXPECT_EQ(call("auto_import_upload", {{"items", {{"id-a", "m1"}, {{"id", "id-a"}, {"moduleId", "m2"}}, {"zz", "m3"}}}}),
            "ok 2");
  EXPECT_EQ(call("auto_import_uploading"), "ok true");
  EXPECT_EQ(call("auto_import_upload_held", {{"modules", {{"c", "m", "m9"}}}, {"syllabusTitle", "S"}}),
            "err an import is already running");
  // The refused command must leave the held list alone, or the file would be lost without having
  // been uploaded.
  EXPECT_EQ(call("auto_import_held_count"), "ok 1");
  // The arrays are spelled out because nested braces around a single pair of strings would make a
  // JSON object, {"id-b":"m1"}, instead of a list of items.
  EXPECT_EQ(call("auto_import_upload", {{"items", nlohmann::json::array({nlohmann::json::array({"id-b", "m1"})})}}), "err an import is already running");
  release_creates();
  EXPECT_EQ(created(), (std::vector<std::string>{"a.pdf m1 auto_import a", "a.pdf m2 auto_import a"}));
  EXPECT_EQ(call("auto_import_uploading"), "ok false");
}

TEST_F(HeldCommands, FoundAddUploadsIntoTheGivenModules) {
  const std::string sha = test_files::sha_of("bytes f");
  test_files::write_bytes(folder / "f.pdf", "bytes f");
  Found entry{.id = sha.substr(0, 16), .path = (folder / "f.pdf").string(), .name = "f.pdf", .ext = "pdf", .size = 7,
              .sha256 = sha, .courseId = "c", .courseLabel = "C", .moduleId = "stored-module", .moduleTitle = "T",
              .foundMs = 1, .sure = true, .serverId = "srv"};
  // Shares the path and fingerprint with entry and differs only in its id, so the checks below can
  // show that entries are selected and removed by id.
  Found other = entry;
  other.id = "other";
  ASSERT_TRUE(found_list_save({entry, other}));
  EXPECT_EQ(call("auto_import_found_add", {{"items", nlohmann::json::array({nlohmann::json::array({"nope", "m"})})}}), "ok 0");
  EXPECT_EQ(call("auto_import_hold", {{"items", {{"id", "c", "m"}}}}),
            "err invalid args `items` for command `auto_import_hold`: invalid length 3, expected struct HoldIn with 4 elements");
  // The module given here wins over the entry's stored "stored-module", and a null language is
  // accepted as none.
  EXPECT_EQ(call("auto_import_found_add", {{"items", {{{"id", entry.id}, {"moduleId", "chosen"}}}}, {"language", nullptr}}),
            "ok 1");
  EXPECT_EQ(created(), (std::vector<std::string>{"f.pdf chosen auto_import f"}));
  // Read after created() has waited for the import: the uploaded entry is gone and the other one
  // stays, although both name the same file.
  EXPECT_EQ(found_list_load(), std::vector<Found>{other});
  EXPECT_EQ(call("auto_import_found_add", {{"items", {{"id", "m", "x"}}}}),
            "err invalid args `items` for command `auto_import_found_add`: invalid length 3, expected fewer elements in array");
}

}  // namespace
}  // namespace tw::auto_import
