// recent_materials (the stored first page) and the offline library download with its jobs, against
// the fake service, a real database and the files folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fmt/format.h>
#include <set>
#include <thread>

#include "api/documents/library_jobs.hpp"
#include "api/documents/offline_library.hpp"
#include "core/runtime.hpp"
#include "db/scope.hpp"
#include "documents_fixture.hpp"

namespace tw::documents::testing {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

class RecentMaterials : public DocumentsTest {
 protected:
  static constexpr const char* kPath = "/materials/recent";
  Rows stored() { return rows("SELECT id, payload FROM recent_materials_cache"); }
};

TEST_F(RecentMaterials, TheFirstPageIsKeptAndAnsweredOffline) {
  svc.on("GET", kPath, Reply::json(200, {{"items", {1, 2}}}));
  EXPECT_EQ(run("recent_materials", {{"limit", 20}, {"offset", 0}}), R"(ok {"items":[1,2]})");
  EXPECT_EQ(svc.requests()[0].target, "/materials/recent?limit=20&offset=0");
  // The page is kept under id 1, and the later checks still find a single row.
  EXPECT_EQ(stored(), (Rows{{"1", R"({"items":[1,2]})"}}));

  svc.on("GET", kPath, Reply::json(200, {{"items", {21}}}));
  EXPECT_EQ(run("recent_materials", {{"limit", 20}, {"offset", 20}}), R"(ok {"items":[21]})");
  EXPECT_EQ(stored(), (Rows{{"1", R"({"items":[1,2]})"}}));  // only offset 0 is stored

  svc.on("GET", kPath, Reply::json(503, {{"error", {{"message", "down"}}}}));
  // The stored page came from a request with limit 20 and is answered for limit 5 too: only the
  // offset decides whether it may stand in. At offset 20 the service's own error comes through.
  EXPECT_EQ(run("recent_materials", {{"limit", 5}, {"offset", 0}}), R"(ok {"items":[1,2]})");
  EXPECT_EQ(run("recent_materials", {{"limit", 5}, {"offset", 20}}), "err down (503)");
  test::point_api_at_closed_port();
  // 4294967295 is the largest 32-bit unsigned value and is still accepted as a limit.
  EXPECT_EQ(run("recent_materials", {{"limit", 4294967295u}, {"offset", 0}}), R"(ok {"items":[1,2]})");
  EXPECT_EQ(run("recent_materials", {{"limit", 20}, {"offset", 20}}), std::string("err ") + kNetwork);
}

TEST_F(RecentMaterials, BlankPagesNoStoredPageAndRefusedArguments) {
  test::point_api_at_closed_port();
  // With nothing stored yet, the network error itself is the answer.
  EXPECT_EQ(run("recent_materials", {{"limit", 5}, {"offset", 0}}), std::string("err ") + kNetwork);
  // A stored payload that does not parse counts as no page, so the answer is the network error and
  // not a parse error.
  exec("INSERT INTO recent_materials_cache (id, payload, fetched_at) VALUES (1, 'not json', 0)");
  EXPECT_EQ(run("recent_materials", {{"limit", 5}, {"offset", 0}}), std::string("err ") + kNetwork);

  set_api_base_url(svc.base_url());
  // A blank reply reads as null and is stored as such, replacing the broken row. Offline, that
  // stored null is a valid answer, unlike a missing page.
  svc.on("GET", kPath, Reply::text(200, " "));
  EXPECT_EQ(run("recent_materials", {{"limit", 5}, {"offset", 0}}), "ok null");
  EXPECT_EQ(stored(), (Rows{{"1", "null"}}));
  test::point_api_at_closed_port();
  EXPECT_EQ(run("recent_materials", {{"limit", 5}, {"offset", 0}}), "ok null");

  svc.clear_requests();
  // Refused in turn: a negative limit, an offset one above the 32-bit maximum, a fraction and a
  // missing offset. The network plays no part, as the request count shows.
  for (const json& bad : {json{{"limit", -1}, {"offset", 0}}, json{{"limit", 1}, {"offset", 4294967296u}},
                          json{{"limit", 1.5}, {"offset", 0}}, json{{"limit", 1}}})
    EXPECT_THAT(run("recent_materials", bad), ::testing::StartsWith("err invalid args `")) << bad;
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(RecentMaterials, AFailedStoreKeepsTheReplyAndAnotherUsersDatabaseIsLeftAlone) {
  svc.on("GET", kPath, Reply::json(200, {{"items", json::array()}}));
  // With no database open the request still succeeds and only the store fails. The caller gets the
  // page, and the failure goes to stderr alone.
  db::reset_db_for_test();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run("recent_materials", {{"limit", 5}, {"offset", 0}}), R"(ok {"items":[]})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[materials] cache write failed: db not initialised\n");

  // The reset above closed the database, so the guest scope is opened again before the request
  // begins.
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  // The handler runs between the sending of the request and the arrival of its reply, so the call
  // starts under the guest scope and ends under "other". The page must then be returned but not
  // stored.
  svc.on("GET", kPath, [](const test::Recorded&) {
    EXPECT_TRUE(db::open_scope_db("other"));  // the user changes while the page is on its way
    return Reply::json(200, {{"items", {1}}});
  });
  EXPECT_EQ(run("recent_materials", {{"limit", 5}, {"offset", 0}}), R"(ok {"items":[1]})");
  EXPECT_TRUE(stored().empty());
}

// ---- the offline library ---------------------------------------------------------------------

TEST(LibraryJobs, ListingMembersBecomeJobsInOrder) {
  // Several members are unusable: a numeric moduleId, a reference without a kind, a video without
  // a moduleId, one with a numeric id, a quiz that is a bare string, and podcasts that are not an
  // array. Each is skipped without disturbing its neighbours. The repeated m1 assignments are not
  // merged and give two jobs.
  const json listing = {
      {"documents", {{{"id", "77"}}}},
      {"assignments", {{{"moduleId", "m1"}}, {{"moduleId", "m1"}}, {{"moduleId", 3}}}},
      {"materialNotes", {{{"materialId", "m7"}, {"mode", "brief"}}}},
      {"references", {{{"id", "r1"}, {"moduleId", "m1"}, {"kind", "glossary"}}, {{"id", "r2"}, {"moduleId", "m1"}}}},
      {"videos", {{{"id", "v1"}}, {{"id", 5}, {"moduleId", "m1"}}, {{"id", "v2"}, {"moduleId", "m1"}}}},
      {"quizzes", {{{"id", "q1"}, {"moduleId", "m1"}}, "q2"}},
      {"podcasts", json::object()},
  };
  std::vector<std::string> made;
  // The job order is set by library_jobs_of, not by the listing: quizzes come first and documents
  // last.
  for (const auto& job : library_jobs_of(listing))
    made.push_back(std::visit(
        [](const auto& j) -> std::string {
          using T = std::decay_t<decltype(j)>;
          // The branches must be chosen at compile time because each job type has different
          // members. The last else takes whatever type remains, so a new job type needs a branch
          // of its own unless it has a document_id.
          if constexpr (std::is_same_v<T, ArtifactMedia>) return std::string(j.family->kind) + ":" + j.set_id;
          else if constexpr (std::is_same_v<T, Reference>) return "reference:" + j.id + ":" + j.kind;
          else if constexpr (std::is_same_v<T, MaterialNotes>) return "notes:" + j.material_id + ":" + j.mode;
          else if constexpr (std::is_same_v<T, ModuleAssignments>) return "assignments:" + j.module_id;
          else return "document:" + j.document_id;
        },
        job));
  EXPECT_EQ(made, (std::vector<std::string>{"quiz:q1", "video:v2", "reference:r1:glossary", "notes:m7:brief",
                                            "assignments:m1", "assignments:m1", "document:77"}));
  // A listing that is not an object gives no jobs and no error.
  EXPECT_TRUE(library_jobs_of(json::array({1})).empty());
}

TEST(LibraryJobs, MediaNamesAndPointers) {
  EXPECT_EQ(media_file_name("p42", "mp3"), "art_p42.mp3");
  // The last name is built with an explicit length of 3; from the literal alone the string would
  // stop at the zero byte and be just "x".
  for (const std::string& bad : std::vector<std::string>{"a/b", "a\\b", "c:d", std::string("x\0y", 3)}) EXPECT_FALSE(media_file_name(bad, "mp3")) << bad;
  const json v = {{"timeline", {{"audioUrl", "u"}}}, {"a~b", {{"c/d", 1}}}, {"list", {10, 11}}};
  ASSERT_TRUE(resolve_pointer(v, "/timeline/audioUrl"));
  EXPECT_EQ(*resolve_pointer(v, "/timeline/audioUrl"), "u");
  // In a JSON pointer ~0 stands for "~" and ~1 for "/", so this path goes through the key "a~b" to
  // the key "c/d".
  EXPECT_EQ(*resolve_pointer(v, "/a~0b/c~1d"), 1);
  EXPECT_EQ(*resolve_pointer(v, "/list/1"), 11);
  // These find nothing: a key that is not at the top level, a step into a string, an index past
  // the two elements, an index with a leading zero, "-" for the place after the last element, and
  // a pointer without its leading slash.
  for (const char* none : {"/audioUrl", "/timeline/audioUrl/x", "/list/2", "/list/01", "/list/-", "x"})
    EXPECT_FALSE(resolve_pointer(v, none)) << none;
}

// The first jobs wait until as many run at once as there should be workers, so each of those workers
// has surely taken one; with fewer workers the call never ends.
TEST(LibraryJobs, EveryJobRunsOnceOnAtMostFiveWorkers) {
  // The counts cover no jobs, fewer jobs than the five workers, exactly five, and more than five.
  for (std::size_t count : {0u, 1u, 3u, 5u, 12u}) {
    const std::size_t workers = std::min<std::size_t>(count, 5);
    std::vector<LibraryJob> jobs;
    for (std::size_t i = 0; i < count; ++i) jobs.emplace_back(DocumentFile{std::to_string(i)});
    std::mutex mutex;
    std::condition_variable all_started;
    std::size_t running = 0, most_running = 0;
    std::multiset<std::string> ran;
    std::set<std::thread::id> threads;
    // The lambda holds the locals by reference and they are read below without the lock, so
    // run_library_jobs must not return before its workers are done.
    run_library_jobs(std::move(jobs), [&](LibraryJob job) {
      std::unique_lock lock(mutex);
      // most_running never goes down, so once the wait condition holds it stays true. With 12 jobs
      // the first four wait, the fifth raises it to 5 and wakes them, and the other seven pass
      // straight through.
      most_running = std::max(most_running, ++running);
      all_started.notify_all();
      all_started.wait(lock, [&] { return most_running >= workers; });
      ran.insert(std::get<DocumentFile>(job).document_id);
      threads.insert(std::this_thread::get_id());
      // The wait takes the mutex again before it returns, so this decrement is still under the
      // lock.
      --running;
    });
    EXPECT_EQ(ran.size(), count);
    // The multiset would keep a repeated id and the set would not; both sizes equal to count means
    // that each job ran exactly once.
    EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()).size(), count);
    EXPECT_EQ(most_running, workers) << count;
    EXPECT_EQ(threads.size(), workers) << count;
  }
}

TEST(LibraryJobs, AWorkerThatFailsEndsTheCallAsAFailedTaskAfterTheOthers) {
  std::vector<LibraryJob> jobs;
  for (int i = 0; i < 8; ++i) jobs.emplace_back(DocumentFile{std::to_string(i)});
  // Atomic because several workers raise it at the same time.
  std::atomic<int> ran{0};
  auto outcome = run_task<int>([&]() -> Result<int> {
    run_library_jobs(std::move(jobs), [&](LibraryJob job) {
      // The exception ends the worker that took job "2", and the remaining workers take over the
      // rest of the list. Only afterwards does the failure reach run_task, which turns it into an
      // error result.
      if (std::get<DocumentFile>(job).document_id == "2") throw std::runtime_error("job fault");
      ++ran;
    });
    return 0;
  });
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), ::testing::HasSubstr("a scoped thread panicked"));
  // Eight jobs less the one that threw.
  EXPECT_EQ(ran.load(), 7);
}

class OfflineLibrary : public DocumentsTest {
 protected:
  // The sort makes the result independent of the order in which the parallel jobs finish.
  Rows artifacts() { return rows("SELECT kind, set_id, module_id, media_path FROM artifact_cache ORDER BY kind, set_id"); }
  std::string media(const std::string& name) const { return (files() / name).string(); }
  void serve_media(const std::string& name, const std::string& bytes) {
    svc.on("GET", "/storage/" + name, Reply::text(200, bytes, "audio/mpeg"));
  }
  // A set, because parallel jobs send their requests in no fixed order. It also folds repeats
  // together, so tests that care how often a path was requested use requests_to.
  std::set<std::string> requested_paths() {
    std::set<std::string> out;
    for (const auto& r : svc.requests()) out.insert(r.method + " " + r.target);
    return out;
  }
};

TEST_F(OfflineLibrary, StoresEveryItemAndASecondRunFetchesOnlyTheLists) {
  // The podcast is large and patterned, and compared by hash below, so lost or reordered bytes
  // show up without filling the failure output.
  const std::string audio = pattern_bytes(200'000);
  svc.on("GET", "/library",
         Reply::json(200, {{"quizzes", {{{"id", "q1"}, {"moduleId", "m1"}}}},
                           {"flashcards", {{{"id", "f1"}, {"moduleId", "m1"}}}},
                           {"podcasts", {{{"id", "p42"}, {"moduleId", "m1"}}}},
                           {"videos", {{{"id", "v2"}, {"moduleId", "m1"}}}},
                           {"animVideos", {{{"id", "a1"}, {"moduleId", "m1"}}}},
                           {"references", {{{"id", "r1"}, {"moduleId", "m1"}, {"kind", "glossary"}},
                                           {{"id", "r2"}, {"moduleId", "m1"}, {"kind", "Mindmap"}}}},
                           {"materialNotes", {{{"materialId", "m7"}, {"mode", "brief"}}}},
                           {"assignments", {{{"moduleId", "m1"}}, {{"moduleId", "m1"}}}},
                           {"documents", {{{"id", "77"}}}}}));
  svc.on("GET", "/modules/m1/quizzes/q1", Reply::json(200, {{"q", 1}}));
  svc.on("GET", "/modules/m1/flashcards/f1", Reply::json(200, {{"f", 1}}));
  svc.on("GET", "/modules/m1/podcasts/p42", Reply::json(200, {{"audioUrl", storage_url("p42")}}));
  svc.on("GET", "/modules/m1/videos/v2", Reply::json(200, {{"videoUrl", storage_url("v2")}}));
  // The audio address of an animated video is nested under "timeline", while podcasts and videos
  // have theirs at the top level.
  svc.on("GET", "/modules/m1/animvideos/a1", Reply::json(200, {{"timeline", {{"audioUrl", storage_url("a1")}}}}));
  svc.on("GET", "/modules/m1/glossary/r1", Reply::json(200, {{"g", 1}}));
  svc.on("GET", "/materials/m7/notes", Reply::json(200, {{"n", 1}}));
  // The second assignment has a numeric id and is passed over: only as1 gets a row below.
  svc.on("GET", "/modules/m1/assignments", Reply::json(200, {{"assignments", {{{"id", "as1"}}, {{"id", 5}}}}}));
  svc.on("GET", "/assignments/as1",
         Reply::json(200, {{"assignment", {{"rubricDocs", {{{"id", "12"}}, {{"id", 3}}}}, {"assignmentDocs", {{{"id", "11"}}}}}}}));
  // The previews are reached through the assignment: document 12 is one of its rubricDocs and 11
  // one of its assignmentDocs.
  for (const char* id : {"11", "12"}) {
    svc.on("GET", std::string("/documents/") + id + "/preview", Reply::json(200, {{"kind", "pdf"}, {"url", storage_url(std::string("pv") + id)}}));
    serve_media(std::string("pv") + id, "%PDF preview");
  }
  svc.on("GET", "/documents/77/download-url", Reply::json(200, {{"url", storage_url("doc77")}}));
  serve_media("doc77", "document bytes");
  serve_media("p42", audio);
  serve_media("v2", "video");
  serve_media("a1", "anim");

  EXPECT_EQ(run("download_offline", {{"ignored", 1}}), "ok null");
  // For notes the set id joins material and mode, "m7:brief", and the module column holds the
  // material id. An assignment list is keyed by its module in both columns. Documents get no row
  // here; they show up only as files. Videos are saved as mp4, podcasts and animated videos as
  // mp3.
  EXPECT_EQ(artifacts(), (Rows{{"animvideo", "a1", "m1", media("art_a1.mp3")},
                               {"assignment", "as1", "m1", "NULL"},
                               {"assignment_list", "m1", "m1", "NULL"},
                               {"flashcards", "f1", "m1", "NULL"},
                               {"notes", "m7:brief", "m7", "NULL"},
                               {"podcast", "p42", "m1", media("art_p42.mp3")},
                               {"quiz", "q1", "m1", "NULL"},
                               {"reference", "r1", "m1", "NULL"},
                               {"video", "v2", "m1", media("art_v2.mp4")}}));
  EXPECT_EQ(sha_hex(read_file(files() / "art_p42.mp3")), sha_hex(audio));
  // The stored content is the service's reply unchanged, still with the storage address; the local
  // path is kept only in media_path.
  EXPECT_EQ(rows("SELECT content FROM artifact_cache WHERE kind = 'podcast'"),
            (Rows{{json{{"audioUrl", storage_url("p42")}}.dump()}}));
  EXPECT_EQ(svc.requests_to("GET", "/materials/m7/notes")[0].target, "/materials/m7/notes?mode=brief");
  // The listing names m1 twice, and each of the two jobs asks for the list itself.
  EXPECT_EQ(svc.requests_to("GET", "/modules/m1/assignments").size(), 2u);
  // Both assignment jobs may look for the previews at once; the files are downloaded once.
  EXPECT_FALSE(svc.requests_to("GET", "/documents/12/preview").empty());
  EXPECT_EQ(svc.requests_to("GET", "/storage/pv11").size(), 1u);
  EXPECT_TRUE(fs::exists(files() / "77.bin"));
  EXPECT_TRUE(fs::exists(files() / "previews" / "11.pdf"));
  // r2 has the kind "Mindmap", for which no request is made.
  EXPECT_TRUE(svc.requests_to("GET", "/modules/m1/Mindmap/r2").empty());

  svc.clear_requests();
  EXPECT_EQ(run("download_offline"), "ok null");
  // What is already stored is not fetched again, but assignment lists are asked for on every run,
  // since only they can reveal new assignments. The two equal requests appear once in the set.
  EXPECT_EQ(requested_paths(), (std::set<std::string>{"GET /library", "GET /modules/m1/assignments"}));
}

TEST_F(OfflineLibrary, MediaThatFailsIsFetchedAgainOnTheNextRun) {
  svc.on("GET", "/library", Reply::json(200, {{"podcasts", {{{"id", "p9"}, {"moduleId", "m1"}}, {{"id", "p8"}, {"moduleId", "m1"}}}},
                                             {"videos", {{{"id", "v5"}, {"moduleId", "m1"}}}}}));
  svc.on("GET", "/modules/m1/podcasts/p9", Reply::json(200, {{"audioUrl", storage_url("p9")}}));
  // A number is not an address, so p8 is stored without media.
  svc.on("GET", "/modules/m1/podcasts/p8", Reply::json(200, {{"audioUrl", 8}}));
  svc.on("GET", "/modules/m1/videos/v5", Reply::json(200, {{"videoUrl", storage_url("v5")}}));
  svc.on("GET", "/storage/p9", Reply::text(404, "gone"));
  // The file is in place before the first run, so the job only records its path and sends no
  // request to storage.
  write_file(files() / "art_v5.mp4", "already here");
  EXPECT_EQ(run("download_offline"), "ok null");
  // A failed or impossible media download does not cost the content: the row is kept with a NULL
  // path.
  EXPECT_EQ(artifacts(), (Rows{{"podcast", "p8", "m1", "NULL"}, {"podcast", "p9", "m1", "NULL"},
                               {"video", "v5", "m1", media("art_v5.mp4")}}));
  EXPECT_TRUE(svc.requests_to("GET", "/storage/v5").empty());
  EXPECT_FALSE(fs::exists(files() / "art_p9.mp3"));

  svc.clear_requests();
  serve_media("p9", "audio");
  EXPECT_EQ(run("download_offline"), "ok null");
  // A NULL media path marks a podcast as unfinished, so both are asked for again. p8 still has no
  // usable address and causes no storage request; v5 has its path and is left out altogether.
  EXPECT_EQ(requested_paths(), (std::set<std::string>{"GET /library", "GET /modules/m1/podcasts/p9",
                                                      "GET /modules/m1/podcasts/p8", "GET /storage/p9"}));
  EXPECT_EQ(read_file(files() / "art_p9.mp3"), "audio");
}

TEST_F(OfflineLibrary, TwelvePodcastsAndSetIdsThatCannotNameAFile) {
  json podcasts = json::array();
  for (int i = 0; i < 12; ++i) podcasts.push_back({{"id", fmt::format("p{}", i)}, {"moduleId", "m1"}});
  // These four ids cannot be part of a file name, but they are still valid ids to ask the service
  // for.
  for (const std::string& bad : std::vector<std::string>{"a/b", "a\\b", "c:d", std::string("x\0y", 3)}) podcasts.push_back({{"id", bad}, {"moduleId", "m1"}});
  svc.on("GET", "/library", Reply::json(200, {{"podcasts", podcasts}}));
  // One reply serves every podcast path, including those with escaped ids.
  svc.on_prefix("GET", "/modules/m1/podcasts/", {Reply::json(200, {{"audioUrl", storage_url("pod")}})});
  serve_media("pod", "sound");
  EXPECT_EQ(run("download_offline"), "ok null");
  auto stored = artifacts();
  // 12 ordinary ids and 4 that cannot name a file: all 16 have their content stored.
  ASSERT_EQ(stored.size(), 16u);
  std::size_t without_media = 0;
  for (const auto& row : stored) without_media += row[3] == "NULL";
  EXPECT_EQ(without_media, 4u);
  // The storage address is requested only for the 12 podcasts that can be saved, so no download is
  // started for the others.
  EXPECT_EQ(svc.requests_to("GET", "/storage/pod").size(), 12u);
  EXPECT_EQ(std::distance(fs::directory_iterator(files()), fs::directory_iterator()), 12);
  // The slash in the id is sent as %2F and so does not split the path into another segment.
  EXPECT_EQ(svc.requests_to("GET", "/modules/m1/podcasts/a%2Fb").size(), 1u);
}

TEST_F(OfflineLibrary, AFailedListingStoresNothingAndFailedJobsStillAnswerNull) {
  svc.on("GET", "/library", Reply::json(500, {{"error", {{"message", "no library"}}}}));
  // Without the listing there are no jobs to run, so its error is the command's answer.
  EXPECT_EQ(run("download_offline"), "err no library (500)");
  svc.on("GET", "/library", Reply::json(200, {{"quizzes", {{{"id", "q1"}, {"moduleId", "m1"}}}}, {"documents", {{{"id", "d"}}}}}));
  svc.on("GET", "/modules/m1/quizzes/q1", Reply::json(500, json::object()));
  // From here on failures belong to single jobs: the quiz answers 500, nothing is stored, and the
  // command still reports success.
  EXPECT_EQ(run("download_offline"), "ok null");
  EXPECT_TRUE(artifacts().empty());

  svc.on("GET", "/modules/m1/quizzes/q1", [](const test::Recorded&) {
    EXPECT_TRUE(db::open_scope_db("other"));  // the user changes while the quiz is on its way
    return Reply::json(200, {{"q", 1}});
  });
  // The quiz was requested under the guest scope, so its reply is dropped once another scope is
  // open.
  EXPECT_EQ(run("download_offline"), "ok null");
  EXPECT_TRUE(artifacts().empty());
}

}  // namespace
}  // namespace tw::documents::testing
