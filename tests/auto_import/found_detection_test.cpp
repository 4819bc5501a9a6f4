// Detection batches against the fake service and a scope database with two courses: which files
// become found entries, what is asked, announced, stored, shown and emitted.
#include "auto_import/found_detection.hpp"
#include "json/json.hpp"

#include "auto_import/found_list.hpp"
#include "auto_import/import_runner.hpp"
#include "auto_import/toast_copy.hpp"
#include "db/scope.hpp"
#include "detection_fixture.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

using tw::test::Recorded;
using tw::test::Reply;
using namespace std::chrono_literals;

// Feeds batches of analysed files to process_detections and checks what comes out. A file passes
// through the local lists of known fingerprints, the service's known check, local placement and,
// if that is not sure, the service's classification. The entries that remain are imported or
// announced, then stored, and reported by an event. The fixture supplies the host, the service and
// the courses, and SetUp registers default answers that a test replaces before it calls run. State
// persists between runs in one test, so many steps clear lists or requests first.
const std::string kSure = "Cell Membrane Transport notes.pdf";  // sure: course c1, module m1

std::string sha(char c) { return std::string(64, c); }

class FoundDetection : public fixtures::DetectionFixture {
 protected:
  // By default nothing is known to the service, classification fails, so that local placement
  // decides, and announcements are acknowledged. A test registers a route again to replace one of
  // these.
  void SetUp() override {
    DetectionFixture::SetUp();
    svc.on("POST", "/documents/auto-import/found/known", Reply::json(200, {{"known", nlohmann::json::array()}}));
    svc.on("POST", "/documents/auto-import/classify", Reply::json(500, {{"error", {{"code", "down"}}}}));
    // Every announced item is acknowledged with the id "s-" and its first character.
    svc.on("POST", "/documents/auto-import/found", [](const Recorded& request) {
      nlohmann::json items = nlohmann::json::array();
      const nlohmann::json body = request.json();
      for (const auto& item : body["items"])
        items.push_back({{"sha256", item["sha256"]}, {"id", "s-" + item["sha256"].get<std::string>().substr(0, 1)}});
      return Reply::json(200, {{"items", items}});
    });
  }
  // The two flags are in the opposite order to process_detections, which takes `enabled` first.
  // Both are bool, so a swap would compile.
  void run(std::vector<FileAnalysis> batch, bool auto_add = false, bool enabled = true) {
    process_detections(host, std::move(batch), {}, enabled, auto_add);
  }
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const auto& entry : found_list_load()) names.push_back(entry.name);
    return names;
  }
  // Joins the items of all announcements since the last clear_requests, in the order they were
  // sent.
  std::vector<std::string> announced_names() {
    std::vector<std::string> names;
    for (const auto& request : svc.requests_to("POST", "/documents/auto-import/found")) {
      const nlohmann::json body = request.json();
      for (const auto& item : body["items"]) names.push_back(item["name"]);
    }
    return names;
  }
};

// A sure local match is not classified, and neither is a file with nothing in common with a
// course. For the rest a successful answer from the service wins, even "none" over a local match.
// If the request fails, the local match is used when there is one, as for essay.pdf in h2, and the
// file is dropped when there is only evidence, as for reading.pdf.
TEST_F(FoundDetection, PlacementOfEachFile) {
  struct Case {
    std::string label;
    FileAnalysis file;
    Reply classify;
    std::optional<std::string> module;  // of the entry; none: dropped
    bool sure;
    std::size_t classify_requests;
  };
  const Reply failing = Reply::json(500, {{"error", {{"code", "down"}}}});
  const Reply none = Reply::json(200, {{"verdict", "none"}});
  const Reply to_m2 = Reply::json(200, {{"verdict", "match"}, {"courseId", "c1"}, {"moduleId", "m2"}});
  // The limits are tested on both sides: a syllabus score of 0.45 drops the file and 0.449 does
  // not, and a pdf is dropped at 150 pages but not at 149. The docx of 500 pages shows that the
  // page limit is for pdf files. Sure cases are given the answer m2, so using it by mistake would
  // show as the wrong module.
  const Case cases[] = {
      {"sure locally, never classified", analysed(kSure, "", "a"), to_m2, "m1", true, 0},
      {"nothing like a course file", analysed("holiday.pdf", "beach sunset", "b"), to_m2, std::nullopt, false, 0},
      {"evidence only, classified", analysed("reading.pdf", "World History reading on empires", "c"), to_m2, "m2", false, 1},
      {"evidence only, classification fails", analysed("reading.pdf", "World History reading on empires", "c"), failing,
       std::nullopt, false, 1},
      {"local fallback when classification fails", analysed("essay.pdf", "medieval kings", "d"), failing, "h2", false, 1},
      {"service says none over a local answer", analysed("essay.pdf", "medieval kings", "d"), none, std::nullopt, false, 1},
      {"syllabus score 0.45", analysed(kSure, "", "e", "pdf", 1, 0.45f), to_m2, std::nullopt, false, 0},
      {"syllabus score 0.449", analysed(kSure, "", "e", "pdf", 1, 0.449f), to_m2, "m1", true, 0},
      {"pdf of 150 pages", analysed(kSure, "", "f", "pdf", 150), to_m2, std::nullopt, false, 0},
      {"pdf of 149 pages", analysed(kSure, "", "f", "pdf", 149), to_m2, "m1", true, 0},
      {"docx of 500 pages", analysed("Cell Membrane Transport.docx", "", "g", "docx", 500), to_m2, "m1", true, 0},
  };
  for (const auto& c : cases) {
    // Several cases share a fingerprint, and an entry left by one would make the file of the next
    // a known one.
    ASSERT_TRUE(db::kv_delete(FOUND_LIST_KEY));
    svc.clear_requests();
    svc.on("POST", "/documents/auto-import/classify", c.classify);
    run({c.file});
    const auto list = found_list_load();
    EXPECT_EQ(count("POST", "/documents/auto-import/classify"), c.classify_requests) << c.label;
    if (!c.module) {
      EXPECT_TRUE(list.empty()) << c.label;
      // A dropped file has no entry, so the checks on list[0] below must not run.
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.label;
    EXPECT_EQ(list[0].moduleId, *c.module) << c.label;
    EXPECT_EQ(list[0].sure, c.sure) << c.label;
    EXPECT_EQ(list[0].serverId, "s-" + c.file.sha256.substr(0, 1)) << c.label;
  }
}

TEST_F(FoundDetection, EntryFieldsAndEvent) {
  // Four entries are stored first, so the new ones land at index 4 and 5, and the event's count
  // can be told apart from the number of new files.
  ASSERT_TRUE(found_list_save({Found{.id = "x", .sha256 = sha('x')}, Found{.id = "y", .sha256 = sha('y')},
                               Found{.id = "z", .sha256 = sha('z')}, Found{.id = "w", .sha256 = sha('w')}}));
  // Taken before the run as a lower limit, since the exact time stored in the entry cannot be
  // predicted.
  const std::int64_t before = system_now_ms();
  run({analysed(kSure, "", "a"), analysed("essay.pdf", "medieval kings", "d")});
  const auto list = found_list_load();
  ASSERT_EQ(list.size(), 6u);
  const Found& entry = list[4];
  EXPECT_EQ(entry.id, sha('a').substr(0, 16));
  EXPECT_EQ(entry.path, "/watched/" + kSure);
  EXPECT_EQ(entry.size, 4096u);
  EXPECT_EQ(entry.courseId, "c1");
  EXPECT_EQ(entry.courseLabel, "BIO 101 \u00b7 Cell Biology");
  EXPECT_EQ(entry.moduleTitle, "Cell Membrane Transport");
  EXPECT_GE(entry.foundMs, before);
  // The count is the size of the whole stored list, 4 + 2 = 6, while "new" holds just the two
  // files of this batch. The comparison is on text, so it also fixes the key order.
  EXPECT_EQ(event_texts("auto-import-found"),
            std::vector<std::string>{
                R"({"count":6,"new":[{"name":"Cell Membrane Transport notes.pdf","courseLabel":"BIO 101 · Cell Biology","moduleTitle":"Cell Membrane Transport"},{"name":"essay.pdf","courseLabel":"HIST 210 · World History","moduleTitle":"Medieval Europe"}]})"});
  EXPECT_TRUE(host.notifications().empty());
}

TEST_F(FoundDetection, KnownFilesAndTheKnownCheck) {
  // The braces make a one-element JSON array, which is the stored form of both lists. Each of the
  // three places that make a file known locally gets one fingerprint.
  ASSERT_TRUE(db::kv_set(UPLOADED_LIST_KEY, nlohmann::json{sha('u')}.dump()));
  ASSERT_TRUE(db::kv_set(DISMISSED_LIST_KEY, nlohmann::json{sha('d')}.dump()));
  ASSERT_TRUE(found_list_save({Found{.id = "f", .sha256 = sha('f')}}));

  // All known locally: no request at all.
  run({analysed(kSure, "", "u"), analysed(kSure, "", "d"), analysed(kSure, "", "f")});
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_TRUE(host.events().empty());

  // Every unknown file is listed, repeats and files dropped later included; the service's answer
  // drops its strings and ignores the rest; a repeat becomes one entry.
  svc.on("POST", "/documents/auto-import/found/known", Reply::json(200, {{"known", {sha('k'), 5}}}));
  run({analysed(kSure, "", "a"), analysed(kSure, "", "k"), analysed(kSure, "", "u"), analysed("holiday.pdf", "", "h"),
       analysed(kSure, "", "a")});
  const auto known = svc.requests_to("POST", "/documents/auto-import/found/known");
  ASSERT_EQ(known.size(), 1u);
  // From the batch a, k, u, h, a only u is left out, being in the uploaded list. Then k is dropped
  // by the service's answer, h matches no course, and the two copies of a become one entry.
  EXPECT_EQ(known[0].json(), (nlohmann::json{{"sha256", {sha('a'), sha('k'), sha('h'), sha('a')}}}));
  EXPECT_EQ(announced_names(), std::vector<std::string>{kSure});
  EXPECT_EQ(found_list_load().back().sha256, sha('a'));

  // A "known" that is not an array drops nothing.
  svc.on("POST", "/documents/auto-import/found/known", Reply::json(200, {{"known", sha('b')}}));
  run({analysed(kSure, "", "b")});
  EXPECT_EQ(found_list_load().back().sha256, sha('b'));
}

TEST_F(FoundDetection, AutomaticAdding) {
  test_files::TempFolder folder;
  // The import reads files from disk, so the fixture's made-up path and fingerprint are replaced
  // by those of a real file.
  auto on_disk = [&folder](FileAnalysis file) {
    file.path = folder / file.name;
    test_files::write_bytes(file.path, "bytes of " + file.name);
    file.sha256 = test_files::sha_of("bytes of " + file.name);  // only the bytes chosen are uploaded
    return file;
  };
  // The held import below lasts long enough for a whole batch to run beside it, even on a busy machine.
  svc.on("POST", "/documents", [](const Recorded& request) {
    // The file name selects the delay: 4000 ms for held.pdf and 300 ms for the others.
    const bool held = request.json()["filename"] == "held.pdf";
    return Reply::json(409, {{"error", {{"code", "duplicate_document"}}}}).after(held ? 4000ms : 300ms);
  });
  const auto batch = std::vector<FileAnalysis>{on_disk(analysed(kSure, "", "a")), on_disk(analysed("essay.pdf", "medieval kings", "d")),
                                               on_disk(analysed("Cell Division notes.pdf", "", "b"))};

  // The import starts: only the other entry is announced and listed.
  ASSERT_TRUE(found_list_save({Found{.id = "x", .sha256 = sha('x')}}));
  run(batch, true);
  EXPECT_EQ(announced_names(), std::vector<std::string>{"essay.pdf"});
  // The seeded entry x has no name and shows up as an empty string. The two sure files went to the
  // import, so the list holds x and the essay, which is also the count of 2 below.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"", "essay.pdf"}));
  EXPECT_EQ(nlohmann::json::parse(event_texts("auto-import-found").back())["count"], 2);
  // The next stage must find no import running, since its own start_import has to succeed.
  ASSERT_TRUE(wait_for_imports_to_end(10s));
  EXPECT_EQ(count("POST", "/documents"), 2u);

  // An import is already running: everything is announced and listed, the sure entries first.
  ASSERT_TRUE(db::kv_delete(FOUND_LIST_KEY));
  // Fingerprints in the uploaded list make files known. Both lists are emptied so that the same
  // three files count as new again.
  ASSERT_TRUE(db::kv_delete(UPLOADED_LIST_KEY));
  svc.clear_requests();
  // Occupies the importer before the batch runs. The result 1 confirms that the job was accepted;
  // otherwise the batch could start its own import and the stage would test nothing new.
  ASSERT_EQ(start_import(host, {UploadJob{batch[0].path.string(), "held.pdf", "pdf", batch[0].sha256, "m1"}}, std::nullopt), 1u);
  run(batch, true);
  // The batch order is sure, unsure, sure. The essay moves behind the second sure file, and the
  // order within the sure ones is kept.
  EXPECT_EQ(announced_names(), (std::vector<std::string>{kSure, "Cell Division notes.pdf", "essay.pdf"}));
  ASSERT_TRUE(wait_for_imports_to_end(10s));

  // Only sure entries and the import starts: nothing announced, stored, shown or emitted.
  ASSERT_TRUE(db::kv_delete(FOUND_LIST_KEY));
  ASSERT_TRUE(db::kv_delete(UPLOADED_LIST_KEY));
  svc.clear_requests();
  // The earlier stages have emitted events already, so only the difference counts.
  const std::size_t events_before = event_texts("auto-import-found").size();
  run({batch[0], batch[2]}, true);
  EXPECT_TRUE(announced_names().empty());
  EXPECT_TRUE(found_list_load().empty());
  EXPECT_EQ(event_texts("auto-import-found").size(), events_before);
  // Imports still running at the end would go on using the temporary folder and the host while
  // they are torn down.
  ASSERT_TRUE(wait_for_imports_to_end(10s));
}

TEST_F(FoundDetection, AnnouncementOutcomes) {
  const auto batch = std::vector<FileAnalysis>{analysed(kSure, "", "a"), analysed("essay.pdf", "medieval kings", "d"),
                                               analysed("Cell Division notes.pdf", "", "b")};
  // Ids for two of three: only those are stored, with their ids; no notification.
  svc.on("POST", "/documents/auto-import/found",
         Reply::json(200, {{"items", {{{"sha256", sha('a')}, {"id", "1"}}, {{"sha256", sha('b')}, {"id", "2"}}}}}));
  run(batch);
  auto list = found_list_load();
  // The essay was announced but is missing from the answer, so it is dropped rather than stored
  // without an id.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].serverId, "1");
  EXPECT_EQ(list[1].serverId, "2");
  EXPECT_EQ(nlohmann::json::parse(event_texts("auto-import-found").back())["new"].size(), 2u);
  EXPECT_TRUE(host.notifications().empty());

  // An answer without items: nothing stored, nothing emitted.
  ASSERT_TRUE(db::kv_delete(FOUND_LIST_KEY));
  // A successful answer without items acknowledges nothing and drops the whole batch. This differs
  // from a failed request, after which the entries are stored without ids, as the next test shows.
  svc.on("POST", "/documents/auto-import/found", Reply::json(200, {{"ok", true}}));
  const std::size_t events_before = host.events().size();
  run(batch);
  EXPECT_TRUE(found_list_load().empty());
  EXPECT_EQ(host.events().size(), events_before);
}

TEST_F(FoundDetection, FailedAnnouncementNotifies) {
  svc.on("POST", "/documents/auto-import/found", Reply::json(500, {{"error", {{"code", "down"}}}}));
  // The name is changed after the file was built, so the match and the notification text must both
  // come from the name field.
  auto one = analysed("notes.pdf", "", "a");
  one.name = kSure;
  run({one});
  ASSERT_EQ(host.notifications().size(), 1u);
  EXPECT_EQ(host.notifications()[0],
            (ShownNotification{"Found a file for BIO 101 · Cell Biology",
                               "\u201c" + kSure + "\u201d looks like Cell Membrane Transport. Open Tarnwell to add it."}));
  const auto records = host.records();
  // The order matters: the notification is shown first, then the page hears of it, and the found
  // event comes last.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ShownNotification>(records[0]));
  EXPECT_EQ(std::get<RecordedEvent>(records[1]).name, "notification:new");
  EXPECT_EQ(std::get<RecordedEvent>(records[1]).payload, (nlohmann::json{{"id", 0}, {"route", "/auto-import/found"}, {"kind", "files_found"}}));
  EXPECT_EQ(std::get<RecordedEvent>(records[2]).name, "auto-import-found");
  ASSERT_EQ(found_list_load().size(), 1u);
  // The entry is kept without a service id, which marks it as still to be announced.
  EXPECT_EQ(found_list_load()[0].serverId, std::nullopt);

  run({analysed(kSure, "", "b"), analysed("Cell Division notes.pdf", "", "c"), analysed("essay.pdf", "medieval kings", "d")});
  // The 3 counts the new files of this batch; the list already holds one from the run before,
  // which is not included.
  EXPECT_EQ(host.notifications().back(), (ShownNotification{"Found 3 new course files", "Open Tarnwell to review and add them."}));

  // A single file uses the first two texts, title and body. The empty title is shown as it is,
  // with no fallback to the built-in one.
  set_toast_copy({"", "{{count}} for {{module}}", "many", "{{name}} and more"});
  run({analysed(kSure, "", "e")});
  EXPECT_EQ(host.notifications().back(), (ShownNotification{"", "1 for Cell Membrane Transport"}));
  // The copy is not part of the fixture, so it is put back for the tests that run after this one
  // in the same process.
  set_toast_copy(builtin_toast_copy());
}

// The first run is switched off by the third argument. The second is enabled, but with no modules
// left there is nowhere to place a file, and not even the known check is sent.
TEST_F(FoundDetection, NothingHappensWhenOffOrWithoutCourses) {
  run({analysed(kSure, "", "a")}, false, false);
  exec("DELETE FROM modules;");
  run({analysed(kSure, "", "a")});
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_TRUE(host.events().empty());
  EXPECT_TRUE(found_list_load().empty());
}

TEST_F(FoundDetection, FileListedMeanwhileIsNotListedTwice) {
  // A replaced watcher lists the same file while this batch announces it.
  svc.on("POST", "/documents/auto-import/found", [](const Recorded&) {
    EXPECT_TRUE(update_found_list([](std::vector<Found> list) -> std::optional<std::vector<Found>> {
      // Only the fingerprint equals that of the batch's file; the id and name differ, so the
      // duplicate has to be recognised by fingerprint.
      list.push_back(Found{.id = "other", .name = "same bytes.pdf", .sha256 = sha('a')});
      return list;
    }));
    return Reply::json(200, {{"items", {{{"sha256", sha('a')}, {"id", "1"}}, {{"sha256", sha('b')}, {"id", "2"}}}}});
  });
  run({analysed(kSure, "", "a"), analysed("Cell Division notes.pdf", "", "b")});
  // The entry stored meanwhile stays and the batch's own copy of a is left out. The event
  // therefore counts 2 stored entries but names only the other file as new.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"same bytes.pdf", "Cell Division notes.pdf"}));
  EXPECT_EQ(event_texts("auto-import-found"),
            std::vector<std::string>{
                R"({"count":2,"new":[{"name":"Cell Division notes.pdf","courseLabel":"BIO 101 · Cell Biology","moduleTitle":"Cell Division"}]})"});
}

TEST_F(FoundDetection, ScopeChangeStopsTheBatch) {
  // Another user signs in while the known check is out.
  svc.on("POST", "/documents/auto-import/found/known", [](const Recorded&) {
    // Switches the database before the known check is answered, so the batch resumes in a scope
    // other than the one it started in.
    EXPECT_TRUE(db::open_scope_db("other-user"));
    return Reply::json(200, {{"known", nlohmann::json::array()}});
  });
  // One file is sure and the other needs classification, so both later requests would be sent if
  // the batch went on.
  run({analysed(kSure, "", "a"), analysed("reading.pdf", "World History reading on empires", "c")});
  EXPECT_EQ(count("POST", "/documents/auto-import/classify"), 0u);
  EXPECT_EQ(count("POST", "/documents/auto-import/found"), 0u);
  EXPECT_TRUE(host.events().empty());
  // The key must be absent from the new user's database; an empty list written there would fail
  // this check too.
  EXPECT_EQ(db::kv_get(FOUND_LIST_KEY), Result<std::optional<std::string>>(std::nullopt));
  // Going back to the first scope shows that the batch left nothing there either.
  open_guest();
  EXPECT_TRUE(found_list_load().empty());
}

// The name is filled in first, which brings in {{course}}. The course pass turns that into "BIO
// {{count}}", and the count pass into "BIO 3". Putting the count pass earlier would leave
// {{count}} in the result. Unknown placeholders and single braces stay as they are.
TEST(ToastTemplate, EachPassWorksOnTheResultOfTheOneBefore) {
  const Found first{.name = "{{course}} notes.pdf", .courseLabel = "BIO {{count}}", .moduleTitle = "Week 1"};
  EXPECT_EQ(fill_toast_template(3, "{{name}} / {{module}} / {{x}} {count}", first), "BIO 3 notes.pdf / Week 1 / {{x}} {count}");
  // A placeholder that occurs twice is replaced both times, giving 12 and 12.
  EXPECT_EQ(fill_toast_template(12, "{{count}}{{count}}", first), "1212");
}

}  // namespace
}  // namespace tw::auto_import
