// The watcher end to end: a temporary folder watched through start_watcher, the scope database with
// two courses, the fake service answering every auto-import request, real inotify and real files.
// Periods are scaled (a second of 100 ms) except in the first case, which runs at the real 3 s.

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "auto_import/found_list.hpp"
#include "auto_import/import_runner.hpp"
#include "auto_import/watch_control.hpp"
#include "core/encoding.hpp"
#include "detection_fixture.hpp"
#include "json/json.hpp"
#include "support/read_file.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;
using tw::test::Recorded;
using tw::test::Reply;
using namespace std::chrono_literals;

using test_files::sha_of;

class WatchEndToEnd : public fixtures::DetectionFixture {
 protected:
  void SetUp() override {
    DetectionFixture::SetUp();
    watched = folder / "W";
    fs::create_directories(watched);
    fs::create_directories(folder / "outside");
    ASSERT_TRUE(watch_settings_save({true, {watched.string()}, true, 0}));
    svc.on("POST", "/documents/auto-import/found/known", Reply::json(200, {{"known", nlohmann::json::array()}}));
    // The service places every file the local matcher is not sure about in Medieval Europe.
    svc.on("POST", "/documents/auto-import/classify",
           Reply::json(200, {{"verdict", "match"}, {"courseId", "c2"}, {"moduleId", "h2"}}));
    svc.on("POST", "/documents/auto-import/found", [](const Recorded& request) {
      nlohmann::json items = nlohmann::json::array();
      const nlohmann::json body = request.json();
      for (const auto& item : body["items"]) items.push_back({{"sha256", item["sha256"]}, {"id", "s-" + item["name"].get<std::string>()}});
      return Reply::json(200, {{"items", items}});
    });
    svc.on("POST", "/documents", [this](const Recorded& request) {
      const std::string name = request.json()["filename"];
      return Reply::json(200, {{"id", "d-" + name}, {"upload", {{"url", svc.base_url() + "/storage/" + percent_encode(name)}}}});
    });
    svc.on_prefix("PUT", "/storage/", std::vector<Reply>{Reply::empty(200)});
    svc.on_prefix("POST", "/documents/", std::vector<Reply>{Reply::empty(200)});
    svc.on("POST", "/documents/auto-import/announce", Reply::json(200, {{"announced", true}}));
  }
  void TearDown() override {
    stop_watcher();
    EXPECT_TRUE(wait_for_watchers_to_end(10s));
    EXPECT_TRUE(wait_for_imports_to_end(10s));
    set_watch_second_for_test(1000ms);
    DetectionFixture::TearDown();
  }

  // Starts the watcher and waits until its catch-up has stored the time mark (its watches are in).
  void start() {
    start_watcher(host);
    ASSERT_TRUE(wait_until([] { return watch_settings_load().lastMs > 0; }));
  }
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    for (auto waited = 0ms; waited < limit; waited += 20ms) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  // The bytes of a PDF whose page shows `lines` (over 1 KiB, so the watcher reads it).
  std::string pdf_bytes(std::vector<std::string> lines) {
    for (int i = 0; i < 12; ++i) lines.push_back("line " + std::to_string(i) + " of plain filler text for the page");
    const fs::path scratch = folder / "scratch.pdf";
    test_files::write_pdf(scratch, {lines});
    return tw::test::read_file(scratch);
  }
  // Writes `bytes` in `pieces` appends, `gap` apart.
  static void write_slowly(const fs::path& path, const std::string& bytes, int pieces, std::chrono::milliseconds gap) {
    const std::size_t step = bytes.size() / pieces + 1;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      std::ofstream(path, std::ios::binary | std::ios::app) << bytes.substr(at, step);
      std::this_thread::sleep_for(gap);
    }
  }

  // Every fingerprint the known checks listed, with how often.
  std::map<std::string, int> known_checked() const {
    std::map<std::string, int> out;
    for (const auto& request : svc.requests_to("POST", "/documents/auto-import/found/known")) {
      const nlohmann::json body = request.json();
      for (const auto& sha : body["sha256"]) ++out[sha.get<std::string>()];
    }
    return out;
  }
  std::vector<std::string> created_fingerprints() const {
    std::vector<std::string> out;
    for (const auto& request : svc.requests_to("POST", "/documents")) out.push_back(request.json()["fingerprint"]);
    return out;
  }
  std::vector<std::string> announced_fingerprints() const {
    std::vector<std::string> out;
    for (const auto& request : svc.requests_to("POST", "/documents/auto-import/found")) {
      const nlohmann::json body = request.json();
      for (const auto& item : body["items"]) out.push_back(item["sha256"]);
    }
    return out;
  }
  bool upload_finished() const {
    for (const auto& text : event_texts("auto-import-upload"))
      if (nlohmann::json::parse(text)["finished"] == true) return true;
    return false;
  }

  test_files::TempFolder folder;
  fs::path watched;
};

TEST_F(WatchEndToEnd, FileWrittenInThreeChunksIsUploadedOnceAtRealPeriods) {
  start();
  const std::string bytes = pdf_bytes({"Membrane transport: diffusion and osmosis"});
  write_slowly(watched / "Cell Membrane Transport notes.pdf", bytes, 3, 400ms);
  ASSERT_TRUE(wait_until([this] { return upload_finished(); }));
  EXPECT_EQ(count("POST", "/documents"), 1u);
  const auto put = svc.requests_to("PUT", "/storage/Cell%20Membrane%20Transport%20notes.pdf");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(sha_of(put[0].body), sha_of(bytes));
  EXPECT_EQ(count("POST", "/documents/d-Cell%20Membrane%20Transport%20notes.pdf/complete"), 1u);
  const auto events = event_texts("auto-import-upload");
  EXPECT_EQ(events.back(), R"({"done":1,"total":1,"failed":0,"finished":true,"announced":true})");
  EXPECT_EQ(known_checked(), (std::map<std::string, int>{{sha_of(bytes), 1}}));
}

TEST_F(WatchEndToEnd, FromEventsToUploadsAndAnnouncements) {
  set_watch_second_for_test(100ms);
  start();

  // A sure file with automatic adding: imported.
  const std::string cell = pdf_bytes({"Membrane transport: diffusion and osmosis"});
  write_slowly(watched / "Cell Membrane Transport notes.pdf", cell, 3, 50ms);
  ASSERT_TRUE(wait_until([this] { return upload_finished(); }));
  ASSERT_TRUE(wait_for_imports_to_end(10s));
  const auto put = svc.requests_to("PUT", "/storage/Cell%20Membrane%20Transport%20notes.pdf");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(sha_of(put[0].body), sha_of(cell));

  // Paperwork, lock files, hidden files, small files, deep and skipped folders: never sent.
  std::set<std::string> never_sent;
  auto junk = [&](const fs::path& relative, const std::string& bytes) {
    fs::create_directories((watched / relative).parent_path());
    test_files::write_bytes(watched / relative, bytes);
    never_sent.insert(sha_of(bytes));
  };
  junk("Invoice 2023.pdf", pdf_bytes({"Invoice medieval kings"}));
  junk("~$a.docx", pdf_bytes({"lock medieval kings"}));
  junk(".x.pdf", pdf_bytes({"hidden medieval kings"}));
  junk("small.pdf", std::string(500, 'p'));
  junk("a/b/c/d/e/x.pdf", pdf_bytes({"deep medieval kings"}));
  junk("node_modules/x.pdf", pdf_bytes({"package medieval kings"}));

  // A download written slowly under a temporary name, then renamed: one check, one announcement.
  const std::string week = pdf_bytes({"Week 3 reading: medieval kings and their castles"});
  write_slowly(watched / "Week 3.pdf.crdownload", week, 4, 50ms);
  fs::rename(watched / "Week 3.pdf.crdownload", watched / "Week 3.pdf");
  ASSERT_TRUE(wait_until([&] { return announced_fingerprints().size() == 1; }));

  // An empty file replaced by a finished partial download: one detection.
  test_files::write_bytes(watched / "L4.pdf", "");
  const std::string l4 = pdf_bytes({"Lecture 4: medieval kings, popes and crusades"});
  test_files::write_bytes(watched / "L4.pdf.part", l4);
  fs::rename(watched / "L4.pdf.part", watched / "L4.pdf");
  ASSERT_TRUE(wait_until([&] { return known_checked().contains(sha_of(l4)); }));
  ASSERT_TRUE(wait_until([&] { return announced_fingerprints().size() == 2; }));

  // The announced file renamed, the uploaded one touched and copied: nothing new.
  fs::rename(watched / "Week 3.pdf", watched / "Week 3 renamed.pdf");
  fs::last_write_time(watched / "Cell Membrane Transport notes.pdf", fs::file_time_type::clock::now());
  fs::copy_file(watched / "Cell Membrane Transport notes.pdf", watched / "copy of notes.pdf");

  // A folder of two PDFs moved in: both.
  const std::string first = pdf_bytes({"Europe after the plague: towns and guilds"});
  const std::string second = pdf_bytes({"Ancient temples, oracles and priests"});
  fs::create_directories(folder / "outside/batch");
  test_files::write_bytes(folder / "outside/batch/one.pdf", first);
  test_files::write_bytes(folder / "outside/batch/two.pdf", second);
  fs::rename(folder / "outside/batch", watched / "batch");
  ASSERT_TRUE(wait_until([&] { return announced_fingerprints().size() == 4; }));
  std::this_thread::sleep_for(1s);  // ten scaled seconds, for anything the renames and the copy might still send

  const std::map<std::string, int> expected_checks{
      {sha_of(cell), 1}, {sha_of(week), 1}, {sha_of(l4), 1}, {sha_of(first), 1}, {sha_of(second), 1}};
  EXPECT_EQ(known_checked(), expected_checks);
  // Each announced once, none created twice.
  const auto announced = announced_fingerprints();
  EXPECT_EQ(std::multiset<std::string>(announced.begin(), announced.end()),
            (std::multiset<std::string>{sha_of(week), sha_of(l4), sha_of(first), sha_of(second)}));
  EXPECT_EQ(created_fingerprints(), std::vector<std::string>{"sha256:" + sha_of(cell)});
  for (const auto& sha : never_sent) EXPECT_FALSE(known_checked().contains(sha));
  EXPECT_EQ(found_list_load().size(), announced.size());

  // Stopped: the thread ends within 1.5 s, and later changes send nothing.
  stop_watcher();
  EXPECT_TRUE(wait_for_watchers_to_end(1500ms));
  const std::size_t sent = svc.requests().size();
  test_files::write_bytes(watched / "after.pdf", pdf_bytes({"Medieval kings after the stop"}));
  std::this_thread::sleep_for(800ms);  // eight scaled seconds: well past a quiet period
  EXPECT_EQ(svc.requests().size(), sent);
}

}  // namespace
}  // namespace tw::auto_import
