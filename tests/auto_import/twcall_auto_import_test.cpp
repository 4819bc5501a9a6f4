// The auto-import commands end to end through twcall's dispatcher on a temporary home folder, against
// the fake service: a scan with a refused folder, matching, holding and uploading held files, and
// syllabus parsing on both sides of the text limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "auto_import/fingerprint.hpp"
#include "json/json.hpp"
#include "support/fake_service.hpp"
#include "support/program_path.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;
using tw::test::Recorded;
using tw::test::Reply;

// Drives a whole session through one twcall process: the test writes the files and a script, runs
// the program on it, then judges what came back on two channels. Standard output holds one JSON
// value per line, split into events and replies, and replies are checked by their place in the
// script. The fake service keeps the requests, which show what was really sent. The commands build
// on one another: matching needs the scan, uploading needs the hold, and the file ids are worked
// out here beforehand so that the script can name them.
std::vector<std::string> twcall_output_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void write_twcall_docx(const fs::path& file, const std::vector<std::string>& lines, std::int64_t modified) {
  test_files::write_docx(file, test_files::docx_document(test_files::docx_paragraphs(lines)));
  // Set after the write, which would otherwise leave the current time on the file; the scan's
  // order and its modifiedMs depend on this value.
  test_files::set_modified_ms(file, modified);
}

TEST(TwcallAutoImport, ScanMatchHoldUploadAndParse) {
  test_files::TempFolder dir;
  const fs::path home = dir / "home", downloads = home / "Downloads", courses = home / "Courses";
  // Read once, so the age given to a file and the modifiedMs expected from the scan come from the
  // same number and can be compared exactly.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t day = 86'400'000;
  // The pair tests the order of syllabi: the one with a course code is 2 days old, the one without
  // is 9 days old, and the older one is still expected first.
  write_twcall_docx(downloads / "syllabus CS.docx", {"CS 101 Data Structures", "Office hours and grading"}, now - 2 * day);
  write_twcall_docx(downloads / "syllabus notes.docx", {"Office hours", "Grading and attendance"}, now - 9 * day);
  write_twcall_docx(courses / "Binary Search Trees lecture.docx", {"Rotations and balancing"}, now - 3 * day);
  // One run of 599 letters and one of 600 put the two files on either side of the text limit
  // checked at the end.
  write_twcall_docx(courses / "p599.docx", {std::string(599, 'a')}, now - 4 * day);
  write_twcall_docx(courses / "p600.docx", {std::string(600, 'b')}, now - 5 * day);
  // No time is set here, so this file counts as modified just now and comes before the lecture,
  // which is dated 3 days back.
  test_files::write_pdf(courses / "Binary Search Trees book.pdf", std::vector<std::vector<std::string>>(150, {"Trees"}));
  // The folder exists, so its entry under "denied" comes from --deny-folder in the command below
  // and not from a missing path.
  fs::create_directories(home / "Locked");
  auto id_of = [](const fs::path& p) { return file_id(p); };

  tw::test::FakeService svc;
  const std::string user = R"({"id":"u-1","email":"a@example.com","displayName":"A","avatarUrl":null,"createdAt":"2024-01-01T00:00:00Z"})";
  svc.on("POST", "/auth/sign-in",
         Reply::text(200, R"({"user":)" + user + R"(,"accessToken":"a","refreshToken":"r"})", "application/json"));
  svc.on("GET", "/auth/me", Reply::text(200, user, "application/json"));
  svc.on("POST", "/documents/auto-import/events", Reply::empty(204));
  // The new document's id and its storage URL are both made from the file name, so "syllabus
  // CS.docx" becomes document "d-syllabus CS.docx". The URL leads back to this same service, which
  // therefore receives the bytes too.
  svc.on("POST", "/documents", [&svc](const Recorded& request) {
    const std::string name = request.json()["filename"];
    return Reply::json(200, {{"id", "d-" + name}, {"upload", {{"url", svc.base_url() + "/storage/" + name}}}});
  });
  svc.on_prefix("PUT", "/storage/", std::vector<Reply>{Reply::empty(200)});
  // Answers the calls on a created document's own path. The events and announce paths share this
  // prefix but have answers of their own, registered by exact path.
  svc.on_prefix("POST", "/documents/", std::vector<Reply>{Reply::empty(200)});
  svc.on("POST", "/documents/auto-import/announce", Reply::json(200, {{"announced", true}}));
  svc.on("POST", "/courses/parse", Reply::json(200, {{"parsed", true}}));

  // Module indexes count from zero: "Week 1" is 0 and "Binary Search Trees" is 1, the index the
  // lecture is matched to below.
  const nlohmann::json course = {{"key", "k1"},
                                 {"code", "CS 101"},
                                 {"title", "Data Structures"},
                                 {"modules", {{{"title", "Week 1"}}, {{"title", "Binary Search Trees"}}}}};
  const std::string lecture = id_of(courses / "Binary Search Trees lecture.docx");
  const std::string syllabus = id_of(downloads / "syllabus CS.docx");
  // One command per line, with its arguments as JSON. The stream is a temporary, so the script is
  // flushed and closed at the end of this statement, before the program reads it. The hold passes
  // one item as an array and one as an object, to cover both forms. The upload gives module titles
  // with other case and outer spaces (" binary search trees ", "WEEK 1"), which must still find
  // the held titles.
  std::ofstream(dir / "script")
      << "init_api {\"baseUrl\":\"" << svc.base_url() << "\"}\n"
      << "sign_in {\"identifier\":\"a\",\"password\":\"pw\"}\n"
      << "auto_import_scan " << nlohmann::json{{"folders", {downloads.string(), courses.string(), (home / "Locked").string()}}, {"context", "cli"}}.dump() << "\n"
      << "auto_import_match " << nlohmann::json{{"courses", {course}}, {"exclude", nlohmann::json::array()}}.dump() << "\n"
      << "auto_import_hold " << nlohmann::json{{"items", {{lecture, "k1", "Binary Search Trees", nullptr}, {{"id", syllabus}, {"courseKey", "k1"}, {"moduleTitle", "Week 1"}, {"kind", "syllabus"}}}}}.dump() << "\n"
      << "auto_import_held_count\n"
      << "auto_import_upload_held " << nlohmann::json{{"modules", {{"k1", " binary search trees ", "m-trees"}, {"k1", "WEEK 1", "m-week"}}}, {"syllabusTitle", "CS 101 Syllabus"}}.dump() << "\n"
      << "auto_import_parse_syllabus " << nlohmann::json{{"id", id_of(courses / "p599.docx")}}.dump() << "\n"
      << "auto_import_parse_syllabus " << nlohmann::json{{"id", id_of(courses / "p600.docx")}, {"language", "en"}}.dump() << "\n"
      << "auto_import_watch_set {\"enabled\":false,\"folders\":[],\"autoAdd\":false}\n";
  // The home and settings variables all point into the temporary folder, which keeps the run away
  // from the real user's data. Standard error is dropped, so the output file holds only the lines
  // parsed below.
  const std::string command = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' APPDATA='" +
                              (dir / "appdata").string() + "' LOCALAPPDATA='" + (dir / "local").string() + "' " +
                              tw::test::program_path("twcall") + " --deny-folder '" + (home / "Locked").string() +
                              "' --script '" + (dir / "script").string() + "' > '" + (dir / "out").string() + "' 2>/dev/null";
  // Returns only when the shell has ended, so the output file is complete before it is read.
  ASSERT_EQ(std::system(command.c_str()), 0);

  // The ordered type keeps keys as twcall wrote them; plain json would sort them and the key order
  // check below would mean nothing.
  std::vector<nlohmann::ordered_json> replies;
  std::vector<std::string> events;
  for (const auto& line : twcall_output_lines(dir / "out")) {
    auto value = nlohmann::ordered_json::parse(line);
    // Events can come between replies, so they are taken out here; what remains follows the
    // script, with the scan at index 2 and the watch switch at 9.
    if (value.contains("event"))
      events.push_back(value["event"]);
    else
      replies.push_back(std::move(value));
  }
  // Ten script lines, ten replies. Stopping here on another count keeps the fixed indexes below
  // within range.
  ASSERT_EQ(replies.size(), 10u);

  // The scan: the newest syllabus first (no code before a code among recent ones), the refused folder.
  const auto& scan = replies[2]["ok"];
  ASSERT_EQ(scan["syllabi"].size(), 2u) << scan.dump();
  EXPECT_EQ(scan["syllabi"][0]["name"], "syllabus notes.docx");
  EXPECT_EQ(scan["syllabi"][1]["id"], syllabus);
  EXPECT_EQ(scan["syllabi"][1]["code"], "CS 101");
  EXPECT_EQ(scan["syllabi"][1]["modifiedMs"], now - 2 * day);
  // Two files in Downloads and four in Courses; the refused folder adds none.
  EXPECT_EQ(scan["fileCount"], 6);
  EXPECT_EQ(scan["denied"], nlohmann::json::array({(home / "Locked").string()}));
  EXPECT_EQ(std::count(events.begin(), events.end(), "auto-import-progress") > 0, true);

  // Matching: scan order, keys in their declared order, the textbook without a module.
  const auto& matches = replies[3]["ok"];
  // Only the book and the lecture match. The syllabus is not among them, although it carries the
  // course's code.
  ASSERT_EQ(matches.size(), 2u) << matches.dump();
  std::string keys;
  for (const auto& [key, value] : matches[0].items()) keys += key + ",";
  EXPECT_EQ(keys, "id,name,folder,ext,size,pages,modifiedMs,courseKey,moduleIndex,confidence,textbook,");
  EXPECT_EQ(matches[0]["name"], "Binary Search Trees book.pdf");  // modified just now: first in the scan
  EXPECT_EQ(matches[0]["textbook"], true);
  EXPECT_EQ(matches[0]["moduleIndex"], nullptr);
  EXPECT_EQ(matches[0]["confidence"], "unsure");
  EXPECT_EQ(matches[1]["id"], lecture);
  EXPECT_EQ(matches[1]["moduleIndex"], 1);
  EXPECT_EQ(matches[1]["confidence"], "sure");

  // Both item forms were accepted: two held, two counted, two uploaded.
  EXPECT_EQ(replies[4].dump(), R"({"ok":2})");
  EXPECT_EQ(replies[5].dump(), R"({"ok":2})");
  EXPECT_EQ(replies[6].dump(), R"({"ok":2})");
  EXPECT_EQ(replies[7].dump(), R"({"ok":{"parsed":true}})");
  EXPECT_EQ(replies[8].dump(), R"({"ok":{"parsed":true}})");
  EXPECT_EQ(replies[9]["ok"]["running"], false);
  EXPECT_EQ(std::count(events.begin(), events.end(), "auto-import-upload"), 3);

  // The held syllabus goes up as the course's syllabus, the other file as an ordinary material.
  std::map<std::string, nlohmann::json> created;
  // Keyed by file name, so the checks don't depend on which upload went first.
  for (const auto& r : svc.requests_to("POST", "/documents")) created[r.json()["filename"]] = r.json();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created["syllabus CS.docx"]["materialKind"], "syllabus");
  EXPECT_EQ(created["syllabus CS.docx"]["materialTitle"], "CS 101 Syllabus");
  EXPECT_EQ(created["syllabus CS.docx"]["moduleId"], "m-week");
  EXPECT_EQ(created["Binary Search Trees lecture.docx"]["moduleId"], "m-trees");
  // The lecture was held with null as its kind, so the field is left out of the request
  // altogether.
  EXPECT_FALSE(created["Binary Search Trees lecture.docx"].contains("materialKind"));

  // 599 bytes of text: the document itself; 600: the text.
  const auto parses = svc.requests_to("POST", "/courses/parse");
  ASSERT_EQ(parses.size(), 2u);
  EXPECT_EQ(parses[0].json()["files"][0]["filename"], "p599.docx");
  EXPECT_EQ(parses[0].json()["files"][0]["mime"],
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  // No language was given for this file, and the key is absent rather than null.
  EXPECT_FALSE(parses[0].json().contains("language"));
  EXPECT_EQ(parses[1].json()["files"][0]["filename"], "p600.txt");
  EXPECT_EQ(parses[1].json()["files"][0]["mime"], "text/plain");
  EXPECT_EQ(parses[1].json()["language"], "en");

  // Events: the scan, then watching of Downloads switched on by it, then off.
  std::vector<std::string> told;
  // Joins kind, context, folders, files and syllabi with spaces; an empty context therefore shows
  // as two spaces in a row.
  for (const auto& r : svc.requests_to("POST", "/documents/auto-import/events"))
    told.push_back(r.json()["kind"].get<std::string>() + " " + r.json()["context"].get<std::string>() + " " +
                   r.json()["folders"].dump() + " " + r.json()["files"].dump() + " " + r.json()["syllabi"].dump());
  // Sorted because the order in which the events arrive is not part of the check.
  std::sort(told.begin(), told.end());
  // The scan counts 3 folders, the refused one included, with 6 files and 2 syllabi. The watch it
  // switched on has 1 folder and carries the scan's context, while the explicit switch-off has
  // none.
  EXPECT_EQ(told, (std::vector<std::string>{"scan cli 3 6 2", "watch_off  0 0 0", "watch_on cli 1 0 0"}));
}

}  // namespace
}  // namespace tw::auto_import
