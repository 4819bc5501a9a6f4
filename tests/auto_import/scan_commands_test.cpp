// The folder scan, matching and syllabus parsing through the command table, on a temporary home
// folder with real documents and the fake service.
#include <cerrno>
#include <fstream>

#include "auto_import/held_store.hpp"
#include "auto_import/scan.hpp"
#include "auto_import/watch_settings.hpp"
#include "command_fixture.hpp"
#include "core/encoding.hpp"
#include "db/kv.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw::test::Reply;

// Milliseconds in 24 hours (24 * 3,600 * 1,000), so that file ages can be written as a number of
// days.
constexpr std::int64_t kScanTestDay = 86'400'000;

// Milliseconds since 1970 on the system clock, the scale set_modified_ms takes. The scan command
// gets no current time from the test, so file ages have to be set against the real clock.
std::int64_t scan_test_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Stands in for a folder that the system refuses to open: the returned errno is the pretended
// failure and 0 lets the folder through. Real permission bits would not do, as they do not stop a
// test run as root.
int refuse_locked_folder(const fs::path& folder) { return folder.filename() == "Locked" ? EACCES : 0; }

// The time is set after the writing, because writing the document moves its modification time to
// now.
void write_scan_doc(const fs::path& file, const std::vector<std::string>& lines, std::int64_t modified) {
  test_files::write_docx(file, test_files::docx_document(test_files::docx_paragraphs(lines)));
  test_files::set_modified_ms(file, modified);
}

// Gives each test the same six documents in two folders, plus an empty folder that the fault hook
// refuses. The counts in the tests rest on the ages set here, so a file added or a changed age
// moves several expectations at once.
class ScanCommands : public fixtures::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // This and the fault hook are set through free functions and outlast the fixture object, so
    // TearDown has to put both back or later tests would run with them.
    set_watch_second_for_test(50ms);
    set_folder_open_fault(refuse_locked_folder);
    downloads = home / "Downloads";
    fs::create_directories(home / "Locked");
    const std::int64_t now = scan_test_now_ms();
    // Shares the code CS 101 with the next file and is ten days newer. The answer lists one
    // syllabus for that course, this one, though both files count as scanned.
    write_scan_doc(downloads / "syllabus CS.docx", {"CS 101 Data Structures", "Office hours and grading"}, now - 10 * kScanTestDay);
    write_scan_doc(downloads / "old syllabus CS.docx", {"CS 101 Data Structures", "Grading policy"}, now - 20 * kScanTestDay);
    write_scan_doc(downloads / "syllabus general.docx", {"Office hours", "Grading and attendance"}, now - 5 * kScanTestDay);
    write_scan_doc(home / "Courses" / "syllabus MA.docx", {"MA 200 Calculus", "Office hours and grading"}, now - 400 * kScanTestDay);
    write_scan_doc(home / "Courses" / "Binary Search Trees lecture.docx", {"Rotations and balancing"}, now - 3 * kScanTestDay);
    write_scan_doc(home / "Courses" / "ancient.docx", {"Rotations"}, now - 500 * kScanTestDay);
  }
  void TearDown() override {
    // The hook is cleared before the base class cleans up, so that no folder is refused during the
    // cleanup.
    set_folder_open_fault(nullptr);
    CommandFixture::TearDown();
    set_watch_second_for_test(1000ms);
  }
  std::string scan(const nlohmann::json& args) { return call("auto_import_scan", args); }
  // Cuts off the three characters of "ok " and parses the rest. gtest's ASSERT macros cannot be
  // used in a function that returns a value, so after a failed check the parse still runs and
  // throws on an error text.
  nlohmann::json scan_json(const nlohmann::json& args) {
    const std::string reply = scan(args);
    EXPECT_TRUE(reply.starts_with("ok ")) << reply;
    return nlohmann::json::parse(reply.substr(3));
  }
  std::vector<std::string> folders() const {
    return {downloads.string(), (home / "Courses").string(), (home / "Locked").string()};
  }

  fs::path downloads;
};

// A negative sinceMs is accepted: the scan still reaches back to the syllabus of 400 days ago and
// marks it older, while the file of 500 days ago is left out.
TEST_F(ScanCommands, AnswersSyllabiInTheirOrderAndRemembersEveryFile) {
  const std::string reply = scan({{"folders", folders()}, {"context", "onboarding"}, {"sinceMs", -5}});
  // Checked on the raw text because the order of keys matters here: nlohmann::json sorts its keys,
  // so after parsing, "denied" would come first whatever was sent.
  ASSERT_TRUE(reply.starts_with(R"(ok {"syllabi":[{"id":")")) << reply;
  const auto answer = nlohmann::json::parse(reply.substr(3));
  std::vector<std::string> order;
  for (const auto& s : answer["syllabi"]) order.push_back(s["name"].get<std::string>() + " " + s["code"].dump() + " " + s["older"].dump());
  // The current syllabus without a code comes first, then the one with a code, and the older one
  // last.
  EXPECT_EQ(order, (std::vector<std::string>{"syllabus general.docx null false", "syllabus CS.docx \"CS 101\" false",
                                             "syllabus MA.docx \"MA 200\" true"}));
  EXPECT_EQ(answer["fileCount"], 5);  // the 500-day-old file lies before the walk start
  EXPECT_EQ(answer["denied"], nlohmann::json::array({(home / "Locked").string()}));
  const auto& first = answer["syllabi"][1];
  std::vector<std::string> keys;
  // ordered_json keeps the keys as they stand in the reply, which the sorted parse above has lost.
  const auto ordered = nlohmann::ordered_json::parse(reply.substr(3));
  for (const auto& [key, value] : ordered["syllabi"][1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "folder", "modifiedMs", "pages", "code", "title", "older"}));
  EXPECT_EQ(first["folder"], "Downloads");
  EXPECT_EQ(first["title"], "Data Structures");

  // The scan also leaves its files in memory, where the match and parse commands look them up by
  // id. All 5 are kept, not just the syllabi of the answer.
  auto remembered = last_scan_files();
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->size(), 5u);
  const auto progress = event_texts("auto-import-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress[0].starts_with(R"({"phase":"walk","done":)")) << progress[0];

  // Downloads scanned with nothing stored: watched from now on, and told after the scan.
  EXPECT_EQ(settings_but_time(), (Settings{true, {downloads.string()}, false, 0}));
  EXPECT_TRUE(watcher_running());
  // Each event goes out on its own thread: they may arrive in either order.
  auto events = posted_events();
  // Sorting by kind puts "scan" at 0 and "watch_on" at 1 whichever thread was first.
  std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a["kind"] < b["kind"]; });
  ASSERT_EQ(events.size(), 2u);
  // The folder count of 3 is the number asked for, so it includes the refused one.
  EXPECT_EQ(events[0], (nlohmann::json{{"kind", "scan"}, {"platform", "desktop"}, {"context", "onboarding"},
                                       {"folders", 3}, {"files", 5}, {"syllabi", 3}}));
  EXPECT_EQ(events[1], (nlohmann::json{{"kind", "watch_on"}, {"platform", "desktop"}, {"context", "onboarding"},
                                       {"folders", 1}, {"files", 0}, {"syllabi", 0}}));

  // Again: Downloads is watched already.
  scan_json({{"folders", folders()}});
  // The two events from before plus one for this scan: with Downloads already in the list, no
  // second watch_on is sent and the folder is not added again.
  EXPECT_EQ(posted_events().size(), 3u);
  EXPECT_EQ(watch_settings_load().folders, std::vector{downloads.string()});
}

TEST_F(ScanCommands, SinceMsMovesTheCutOffWhenItIsInThePast) {
  // The walk starts 90 days before the given time, so 2 days back gives 92 and the syllabus of 400
  // days ago falls out.
  const auto recent = scan_json({{"folders", {(home / "Courses").string()}}, {"sinceMs", scan_test_now_ms() - 2 * kScanTestDay}});
  // Walk start 92 days back: the 3-day-old lecture only; no syllabus, and nothing for Downloads.
  EXPECT_EQ(recent["fileCount"], 1);
  EXPECT_EQ(recent["syllabi"], nlohmann::json::array());
  EXPECT_EQ(last_scan_files()->front().name, "Binary Search Trees lecture.docx");
  // A time in the future is not used as the cut-off. If it were, the walk would start 89 days back
  // and find the lecture alone; the count of 2 shows that the syllabus of 400 days ago is reached
  // as well.
  const auto future = scan_json({{"folders", {(home / "Courses").string()}}, {"sinceMs", scan_test_now_ms() + kScanTestDay}});
  EXPECT_EQ(future["fileCount"], 2);
  // Neither scan named Downloads, so the watch settings are still the defaults.
  EXPECT_EQ(watch_settings_load(), Settings{});
  EXPECT_EQ(scan({{"folders", {1}}}),
            "err invalid args `folders` for command `auto_import_scan`: invalid type: integer `1`, expected a string");
  // An empty list is no error: the answer has all its keys, with empty lists and a count of 0.
  EXPECT_EQ(scan_json({{"folders", nlohmann::json::array()}}),
            (nlohmann::json{{"syllabi", nlohmann::json::array()}, {"fileCount", 0}, {"denied", nlohmann::json::array()}}));
}

TEST_F(ScanCommands, DownloadsRuleRespectsAUserWhoSwitchedWatchingOff) {
  // Settings that were stored with watching off are a choice to be kept, so scanning Downloads
  // must leave every field as it was, the other folder and the last number included.
  const Settings off{false, {"/elsewhere"}, true, 9};
  ASSERT_TRUE(watch_settings_save(off));
  scan_json({{"folders", {downloads.string()}}});
  EXPECT_EQ(watch_settings_load(), off);

  const Settings on{true, {"/elsewhere"}, true, 9};
  ASSERT_TRUE(watch_settings_save(on));
  // Folders are compared as text, so the trailing slash is enough to make this a different folder.
  scan_json({{"folders", {downloads.string() + "/"}}});  // written another way: not Downloads
  EXPECT_EQ(watch_settings_load(), on);
  scan_json({{"folders", {downloads.string()}}});
  // With watching on, Downloads is appended behind the folder already there and the remaining
  // fields keep their values.
  EXPECT_EQ(watch_settings_load(), (Settings{true, {"/elsewhere", downloads.string()}, true, 9}));

  // Unreadable stored settings count as never set up.
  ASSERT_TRUE(db::kv_set(WATCH_SETTINGS_KEY, "{"));
  // A lone brace does not parse, so the scan writes fresh settings holding Downloads alone, as on
  // a first run.
  scan_json({{"folders", {downloads.string()}}});
  EXPECT_EQ(settings_but_time(), (Settings{true, {downloads.string()}, false, 0}));
  std::vector<std::string> kinds;
  for (const auto& e : posted_events()) kinds.push_back(e["kind"]);
  std::sort(kinds.begin(), kinds.end());
  // Four scans ran, and two of them turned on watching for Downloads: the one that appended it and
  // the one that replaced the unreadable settings.
  EXPECT_EQ(kinds, (std::vector<std::string>{"scan", "scan", "scan", "scan", "watch_on", "watch_on"}));
}

TEST_F(ScanCommands, MatchesTheScannedFilesToTheGivenCourses) {
  // Matching works on the remembered scan and never walks folders itself, so without one it can
  // just ask for a new scan.
  EXPECT_EQ(call("auto_import_match", {{"courses", nlohmann::json::array()}, {"exclude", nlohmann::json::array()}}),
            "err scan again");
  // No scan is remembered at this point either, yet the argument error is the one reported:
  // arguments are checked before the scan is looked up. An explicit null for modules is refused
  // rather than read as an empty list.
  EXPECT_EQ(call("auto_import_match", {{"courses", {{{"key", "k"}, {"modules", nullptr}}}}, {"exclude", nlohmann::json::array()}}),
            "err invalid args `courses` for command `auto_import_match`: invalid type: null, expected a sequence");
  // A textbook: a PDF of 150 pages.
  std::vector<std::vector<std::string>> pages(150, std::vector<std::string>{"Trees"});
  // The fixture does not hold this file, so it has to be written before the scan. Its time is left
  // at now, which makes it the newest.
  test_files::write_pdf(home / "Courses" / "Binary Search Trees book.pdf", pages);
  scan_json({{"folders", {(home / "Courses").string(), downloads.string()}}});
  // The extra id in the course shows that unknown keys are passed over without an error.
  const nlohmann::json courses = {{{"key", "k1"},
                                   {"code", "CS 101"},
                                   {"title", "Data Structures"},
                                   {"modules", {{{"title", "Intro"}}, {{"title", "Binary Search Trees"}, {"week", 2}}}},
                                   {"id", "ignored"}}};
  const std::string reply = call("auto_import_match", {{"courses", courses}, {"exclude", nlohmann::json::array()}});
  ASSERT_TRUE(reply.starts_with("ok [")) << reply;
  auto matches = nlohmann::ordered_json::parse(reply.substr(3));
  // The scan also holds the syllabi, but they are not offered as matches; the book and the lecture
  // remain.
  ASSERT_EQ(matches.size(), 2u) << reply;
  std::vector<std::string> keys;
  for (const auto& [key, value] : matches[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "folder", "ext", "size", "pages", "modifiedMs", "courseKey",
                                            "moduleIndex", "confidence", "textbook"}));
  const auto files = last_scan_files();
  for (const auto& m : matches) {
    EXPECT_EQ(m["courseKey"], "k1");
    if (m["name"] == "Binary Search Trees book.pdf") {
      EXPECT_EQ(m["textbook"], true);
      EXPECT_EQ(m["pages"], 150);
      // A textbook is matched to the course as a whole: although its name contains the module's
      // title, it gets no module and its confidence stays at unsure.
      EXPECT_EQ(m["moduleIndex"], nullptr);
      EXPECT_EQ(m["confidence"], "unsure");
    } else {
      EXPECT_EQ(m["name"], "Binary Search Trees lecture.docx");
      EXPECT_EQ(m["textbook"], false);
      // The index is the zero-based place in modules, so the second module gives 1; its week, 2,
      // plays no part.
      EXPECT_EQ(m["moduleIndex"], 1);
      EXPECT_EQ(m["confidence"], "sure");
      EXPECT_EQ(m["folder"], "Courses");
    }
  }
  // In scan order; excluded ids and uploaded files are left out.
  EXPECT_EQ(matches[0]["id"], files->at(0).name == matches[0]["name"] ? files->at(0).id : files->at(1).id);
  // Takes the lecture's id from whichever place it has, so the steps below do not depend on the
  // order of the two matches.
  const std::string lecture_id = matches[0]["name"] == "Binary Search Trees lecture.docx" ? matches[0]["id"] : matches[1]["id"];
  const auto excluded = nlohmann::json::parse(
      call("auto_import_match", {{"courses", courses}, {"exclude", {lecture_id}}}).substr(3));
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_EQ(excluded[0]["textbook"], true);
  std::string book_sha;
  for (const auto& f : *files)
    if (f.name == "Binary Search Trees book.pdf") book_sha = f.sha256;
  // The uploaded list holds content hashes, not ids. With the lecture excluded by id and the book
  // by its hash, nothing is left, and the answer is an empty list rather than an error.
  ASSERT_TRUE(db::kv_set(UPLOADED_LIST_KEY, nlohmann::json::array({book_sha}).dump()));
  EXPECT_EQ(call("auto_import_match", {{"courses", courses}, {"exclude", {lecture_id}}}), "ok []");
}

// Tests the parse command without a real scan: scan_of puts one hand-made entry into the
// remembered scan, and sent_file reads back what reached the fake service.
class ParseSyllabus : public fixtures::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    svc.on("POST", "/courses/parse", Reply::json(200, {{"course", {{"title", "T"}}}}));
  }
  // Remembers a scan of one DOCX file whose only paragraph is `text`.
  void scan_of(const std::string& name, const std::string& text) {
    test_files::write_docx(folder / name, test_files::docx_document(test_files::docx_paragraphs({text})));
    // Just the id, path, name and ext are filled in, so the command has to read the text from the
    // path. Each call replaces the scan remembered before it.
    FileAnalysis file;
    file.id = "f1";
    file.path = folder / name;
    file.name = name;
    file.ext = "docx";
    remember_last_scan(std::make_shared<std::vector<FileAnalysis>>(std::vector{file}));
  }
  nlohmann::json sent_file() {
    // Looks at the newest request, so a test may send several in turn. The early return is needed
    // because a failed EXPECT does not stop the function, and back() on an empty vector is
    // undefined.
    const auto requests = svc.requests_to("POST", "/courses/parse");
    EXPECT_FALSE(requests.empty());
    if (requests.empty()) return {};
    const auto body = requests.back().json();
    EXPECT_EQ(body["files"].size(), 1u);
    return body["files"][0];
  }
  static std::string base64_of(const std::string& bytes) {
    return base64_encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  }

  test_files::TempFolder folder;
};

TEST_F(ParseSyllabus, SendsEnoughTextAsTextAndAnythingElseWhole) {
  EXPECT_EQ(call("auto_import_parse_syllabus", {{"id", "f1"}}), "err scan again");
  // The limit counts bytes, not characters: 597 plus 2 for the accented letter is 599, one short
  // of 600, so the document itself is sent. The next case has far fewer characters but reaches 600
  // bytes and goes as text.
  const std::string text599 = "  " + std::string(597, 'x') + "\u00e9\t";  // 599 bytes once trimmed
  scan_of("Syllabus.docx", text599);
  EXPECT_EQ(call("auto_import_parse_syllabus", {{"id", "f1"}, {"language", ""}}), R"(ok {"course":{"title":"T"}})");
  auto file = sent_file();
  EXPECT_EQ(file, (nlohmann::json{{"data", base64_of(tw::test::read_file(folder / "Syllabus.docx"))},
                                  {"mime", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                                  {"filename", "Syllabus.docx"}}));
  // An empty language is left out of the request instead of being sent as an empty string.
  EXPECT_FALSE(svc.requests_to("POST", "/courses/parse").back().json().contains("language"));

  // 300 characters of two bytes each, with white space around them that is sent but not counted.
  std::string text600 = "  ";
  for (int i = 0; i < 300; ++i) text600 += "\u00e9";
  text600 += " ";
  scan_of("Week1.final.docx", text600);
  EXPECT_EQ(call("auto_import_parse_syllabus", {{"id", "f1"}, {"language", "fr"}}), R"(ok {"course":{"title":"T"}})");
  file = sent_file();
  EXPECT_EQ(file["mime"], "text/plain");
  // Just the last extension is swapped, so the dot inside the name survives.
  EXPECT_EQ(file["filename"], "Week1.final.txt");
  // The text goes out untrimmed, with the newline that ends its paragraph.
  EXPECT_EQ(file["data"], base64_of(text600 + "\n"));
  EXPECT_EQ(svc.requests_to("POST", "/courses/parse").back().json()["language"], "fr");
}

TEST_F(ParseSyllabus, ErrorsComeBeforeAnyRequest) {
  scan_of("a.docx", "short");
  // A scan is remembered but lacks this id, which gets its own message, different from having no
  // scan at all.
  EXPECT_EQ(call("auto_import_parse_syllabus", {{"id", "other"}}), "err file not found \u2014 scan again");
  EXPECT_EQ(call("auto_import_parse_syllabus", {{"id", "f1"}, {"language", 1}}),
            "err invalid args `language` for command `auto_import_parse_syllabus`: invalid type: integer `1`, expected a string");
  // The remembered entry outlives the file on disk, so the command has to cope with a path that is
  // gone and answers with the system's error text.
  fs::remove(folder / "a.docx");
  EXPECT_EQ(call("auto_import_parse_syllabus", {{"id", "f1"}}), "err No such file or directory (os error 2)");
  // A file without text is sent whole only up to the upload limit (a sparse file: no disk is used).
  { std::ofstream grown(folder / "a.docx"); }
  // One byte past the limit is enough to be refused.
  fs::resize_file(folder / "a.docx", UPLOAD_MAX_BYTES + 1);
  EXPECT_EQ(call("auto_import_parse_syllabus", {{"id", "f1"}}), "err too large");
  // None of the failures above got as far as the service.
  EXPECT_TRUE(svc.requests_to("POST", "/courses/parse").empty());
  svc.on("POST", "/courses/parse", Reply::json(422, {{"error", "bad"}}));
  scan_of("a.docx", "short");
  EXPECT_TRUE(call("auto_import_parse_syllabus", {{"id", "f1"}}).starts_with("err ")) ;
  // Forgetting drops the remembered scan, so the id that was known a moment ago now asks for a new
  // scan.
  EXPECT_EQ(call("auto_import_forget"), "ok null");
  EXPECT_EQ(call("auto_import_parse_syllabus", {{"id", "f1"}}), "err scan again");
}

}  // namespace
}  // namespace tw::auto_import
