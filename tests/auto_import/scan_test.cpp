/*
 * Runs the folder walk and the full scan on real files in a temporary folder and checks what is
 * taken, in which order and with which progress. walk_folder collects files into a WalkState;
 * scan_folders walks each given folder, drops files met twice, reads the rest on worker threads
 * and folds equal contents into one entry. Progress arrives through a sink that those workers
 * call, so the Recorder that gathers it takes a lock. The fault hook for refused folders lasts
 * beyond a test and is cleared in TearDown.
 */
#include "auto_import/scan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <mutex>

#include "auto_import/walk.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;

// A fixed base for file times. The cut-off is passed to the walk and the scan as an argument, so
// the expected lists do not move with the clock.
constexpr std::int64_t kScanNow = 1'750'000'000'000;

// A file of `size` bytes modified at `ms`: its own name repeated, so no two files are alike, or
// sparse when large.
void make_file(const fs::path& file, std::uint64_t size, std::int64_t ms = kScanNow) {
  // Distinct contents matter because the scan folds files with equal bytes into one entry, which
  // would upset the expected counts.
  if (size <= 65'536) {
    std::string bytes;
    while (bytes.size() < size) bytes += file.filename().string() + ";";
    bytes.resize(size);
    test_files::write_bytes(file, bytes);
  } else {
    test_files::write_bytes(file, "");
    // Grows the empty file to its size without writing data, so the 50 MiB cases cost almost no
    // disk.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
  }
  // Comes last, since both writing and truncating reset the modification time.
  test_files::set_modified_ms(file, ms);
}

std::vector<std::string> walk(const fs::path& folder, std::int64_t since) {
  // The state starts with no files and carries the display name and the cut-off down through the
  // subfolders.
  WalkState state{{}, folder_display_name(folder), 0, since};
  EXPECT_EQ(walk_folder(state, folder, 0), 0);
  std::vector<std::string> names;
  for (const auto& f : state.files) names.push_back(fs::relative(f.path, folder).string());
  // Folders are listed in no particular order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps progress events in order of arrival. The sink holds a pointer to this object, so the
// recorder must outlive the scan it is given to.
struct Recorder {
  std::mutex lock;
  std::vector<ScanProgress> events;
  ScanProgressSink sink() {
    return [this](const ScanProgress& p) {
      const std::lock_guard guard(lock);
      events.push_back(p);
    };
  }
};

class Scan : public ::testing::Test {
 protected:
  void TearDown() override { set_folder_open_fault(nullptr); }
  test_files::TempFolder root;
};

TEST_F(Scan, WalkTakesRecentDocumentsWithinTheLimits) {
  const fs::path docs = root / "Docs";
  // Both size limits are inclusive: 1,024 and 52,428,800 bytes (50 * 1,024 * 1,024) are taken, one
  // byte less or more is not. The cut-off time is inclusive too.
  make_file(docs / "small.pdf", 1'023);
  make_file(docs / "min.pdf", 1'024);
  make_file(docs / "max.docx", 52'428'800);
  make_file(docs / "over.docx", 52'428'801);
  make_file(docs / "at-cut-off.pdf", 2'000, kScanNow);
  make_file(docs / "before-cut-off.pdf", 2'000, kScanNow - 1);
  make_file(docs / "Notes.PDF", 2'000);
  // A name that is nothing but an extension and a name without a dot both fail to count as
  // documents.
  make_file(docs / ".pdf", 2'000);
  make_file(docs / "pdf", 2'000);
  make_file(docs / "slides.pptx.part", 2'000);
  // Office programs put a small file with this prefix beside an open document; it has the right
  // extension but no document in it.
  make_file(docs / "~$slides.pptx", 2'000);
  make_file(docs / "Invoice 2023.pdf", 2'000);
  make_file(docs / "notes.txt", 2'000);
  // Four folders down is the deepest that is searched; the file one level further is left out.
  make_file(docs / "a/b/c/d/four.pdf", 2'000);
  make_file(docs / "a/b/c/d/e/five.pdf", 2'000);
  make_file(docs / "node_modules/pkg.pdf", 2'000);
  make_file(docs / "project/paper.pdf", 2'000);
  // Here .git is a file, as in a linked work tree, and it still marks the whole folder as a code
  // project to pass over.
  test_files::write_bytes(docs / "project/.git", "gitdir: x\n");
  make_file(docs / ".hidden/secret.pdf", 2'000);
  make_file(docs / "x.pdf.d/inside.pdf", 2'000);  // a folder named like a document is walked into
  make_file(root / "Elsewhere/linked.pdf", 2'000);
  // Links are followed neither to folders nor to files, so a document outside the chosen folder
  // does not slip in.
  fs::create_directory_symlink(root / "Elsewhere", docs / "link-to-folder");
  fs::create_symlink(root / "Elsewhere/linked.pdf", docs / "link.pdf");
  // A pipe with a document's name is not a regular file, and opening one for reading would block
  // until something writes to it.
  ASSERT_EQ(::mkfifo((docs / "pipe.pdf").c_str(), 0600), 0);

  EXPECT_EQ(walk(docs, kScanNow), (std::vector<std::string>{"Notes.PDF", "a/b/c/d/four.pdf", "at-cut-off.pdf", "max.docx",
                                                        "min.pdf", "x.pdf.d/inside.pdf"}));
}

TEST_F(Scan, WalkRecordsNamesKindsAndTimes) {
  const fs::path docs = root / "Course Files";
  make_file(docs / "Notes.PDF", 2'000, kScanNow + 5);
  make_file(docs / "old.docx", 2'000, -5'000);  // before 1970
  WalkState state{{}, folder_display_name(docs), 0, 0};
  ASSERT_EQ(walk_folder(state, docs, 0), 0);
  std::sort(state.files.begin(), state.files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(state.files.size(), 2u);
  EXPECT_EQ(state.files[0].name, "Notes.PDF");
  // The kind is in lower case and without its dot, while the name keeps its spelling.
  EXPECT_EQ(state.files[0].ext, "pdf");
  EXPECT_EQ(state.files[0].folder, "Course Files");
  EXPECT_EQ(state.files[0].size, 2'000u);
  EXPECT_EQ(state.files[0].modified_ms, kScanNow + 5);
  EXPECT_EQ(state.files[1].ext, "docx");
  // Times before 1970 become 0 before the cut-off is applied: -5,000 turns into 0, which passes a
  // cut-off of 0 here and fails the cut-off of 1 at the end of this test.
  EXPECT_EQ(state.files[1].modified_ms, 0);
  EXPECT_EQ(state.entries_seen, 2u);
  EXPECT_EQ(walk(docs, 1), std::vector<std::string>{"Notes.PDF"});
}

TEST(FolderDisplayName, LastNonEmptyComponent) {
  // A trailing slash or dot is skipped to reach the name before it, but a trailing ".." gives no
  // name. The stray byte ff is not valid UTF-8 and becomes the replacement character, three bytes
  // long.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/u/Docs", "Docs"}, {"Docs/", "Docs"}, {"Docs/.", "Docs"}, {"/", ""}, {"a/..", ""}, {"", ""},
      {"/home/u/caf\xff", "caf\xef\xbf\xbd"},
  };
  for (const auto& [folder, expected] : cases) EXPECT_EQ(folder_display_name(folder), expected) << folder;
}

TEST(MeaningfulNameWords, CountsKeywordsThatAreNotGeneric) {
  // The extension is not counted, and generic words are worth nothing: "Scanned handout.pdf"
  // scores 0, and three words in the last case score 2.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"Biology syllabus.docx", 2}, {"scan0001.docx", 0}, {"Scanned handout.pdf", 0},
      {".pdf", 0},                   {"Marine Ecology Figures", 2},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(meaningful_name_words(name), expected) << name;
}

// Both EACCES and EPERM have to count as a refusal, so each has a folder of its own.
int refuse_denied(const fs::path& folder) {
  if (folder.filename() == "denied") return EACCES;
  if (folder.filename() == "not-permitted") return EPERM;
  return 0;
}

TEST_F(Scan, DeniedFoldersAreReportedAsGiven) {
  fs::create_directories(root / "denied");
  fs::create_directories(root / "not-permitted");
  make_file(root / "open/ok.docx", 2'000);
  make_file(root / "open/denied/hidden.docx", 2'000);  // a refused subfolder is passed over silently
  set_folder_open_fault(refuse_denied);
  // A missing folder and a path that is a file are not refusals: they add nothing to the files and
  // do not appear in denied. The refused ones keep the order and spelling in which they were
  // given.
  const std::vector<std::string> folders = {(root / "denied").string(), (root / "missing").string(),
                                            (root / "open").string(), (root / "not-permitted").string(),
                                            (root / "open/ok.docx").string()};
  const ScanOutcome outcome = scan_folders({}, folders, 0);
  EXPECT_EQ(outcome.denied, (std::vector<std::string>{folders[0], folders[3]}));
  ASSERT_EQ(outcome.files->size(), 1u);
  EXPECT_EQ(outcome.files->front().name, "ok.docx");
}

TEST_F(Scan, EmptyFolderListStillReportsTheReadPhase) {
  Recorder recorder;
  const ScanOutcome outcome = scan_folders(recorder.sink(), {}, 0);
  EXPECT_TRUE(outcome.denied.empty());
  EXPECT_TRUE(outcome.files->empty());
  // Walk events come per folder, so an empty list has none, and the one read event carries zero in
  // each of its counts.
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].phase, "read");
  EXPECT_EQ(recorder.events[0].done + recorder.events[0].total + recorder.events[0].found, 0u);
}

TEST_F(Scan, FoldersListedTwiceOrNestedGiveEachFileOnce) {
  make_file(root / "Docs/a.docx", 2'000, kScanNow);
  make_file(root / "Docs/Sub/b.docx", 2'000, kScanNow - 10);
  Recorder recorder;
  const std::vector<std::string> folders = {(root / "Docs").string(), (root / "Docs/").string(),
                                            (root / "Docs/Sub").string()};
  const ScanOutcome outcome = scan_folders(recorder.sink(), folders, 0);
  ASSERT_EQ(outcome.files->size(), 2u);
  EXPECT_EQ((*outcome.files)[0].name, "a.docx");
  EXPECT_EQ((*outcome.files)[1].name, "b.docx");
  EXPECT_EQ((*outcome.files)[1].folder, "Docs");  // from the folder listed first
  std::vector<std::uint64_t> walk_done;
  for (const auto& e : recorder.events)
    if (e.phase == "walk") walk_done.push_back(e.done);
  // Running totals of files: 2 in Docs, the same 2 again through the second spelling, then 1 in
  // Sub.
  EXPECT_EQ(walk_done, (std::vector<std::uint64_t>{2, 4, 5}));  // counted before duplicates go
}

TEST_F(Scan, CopiesFoldIntoTheMostMeaningfulName) {
  const std::string syllabus_body =
      test_files::docx_document(test_files::docx_paragraphs({"BIO 2010 Course Syllabus", "Office hours and grading"}));
  // Three documents with the same bytes, which works because write_zip gives its entries a fixed
  // time.
  test_files::write_docx(root / "Docs/scan0001.docx", syllabus_body);
  test_files::write_docx(root / "Docs/Biology syllabus.docx", syllabus_body);
  test_files::write_docx(root / "Docs/copy 2 of syllabus.docx", syllabus_body);
  test_files::set_modified_ms(root / "Docs/scan0001.docx", kScanNow);
  test_files::set_modified_ms(root / "Docs/Biology syllabus.docx", kScanNow - 1'000);
  test_files::set_modified_ms(root / "Docs/copy 2 of syllabus.docx", kScanNow - 2'000);
  make_file(root / "Docs/other.docx", 2'000, kScanNow - 500);
  const ScanOutcome outcome = scan_folders({}, {(root / "Docs").string()}, 0);
  ASSERT_EQ(outcome.files->size(), 2u);
  // The name with two meaningful words wins over the newer scan0001, which has none. The entry is
  // placed by its own time, 1,000 ms back, and so follows other.docx at 500 ms back; placed by the
  // newest copy it would come first.
  const FileAnalysis& kept = (*outcome.files)[1];
  EXPECT_EQ((*outcome.files)[0].name, "other.docx");  // newest first
  EXPECT_EQ(kept.name, "Biology syllabus.docx");
  EXPECT_EQ(kept.copies, (std::vector<std::string>{"copy 2 of syllabus.docx", "scan0001.docx"}));
  EXPECT_EQ(kept.code, "BIO 2010");
}

TEST_F(Scan, ReadsTheNewest3000AndReportsProgress) {
  const fs::path docs = root / "Many";
  // 3,001 files; the two oldest share a time, and of them the one whose path sorts last is dropped.
  for (int i = 0; i < 2'997; ++i) make_file(docs / fmt::format("f{}.docx", 10'000 + i), 1'024, kScanNow - i);
  make_file(docs / "old-a.docx", 1'024, kScanNow - 5'000);
  make_file(docs / "old-b.docx", 1'024, kScanNow - 5'000);
  test_files::write_docx(docs / "syllabus-1.docx", test_files::docx_document(test_files::docx_paragraphs({"grading"})));
  test_files::write_docx(docs / "syllabus-2.docx", test_files::docx_document(test_files::docx_paragraphs({"midterm"})));
  test_files::set_modified_ms(docs / "syllabus-1.docx", kScanNow + 1);
  test_files::set_modified_ms(docs / "syllabus-2.docx", kScanNow + 2);

  Recorder recorder;
  const ScanOutcome outcome = scan_folders(recorder.sink(), {docs.string()}, 0);
  EXPECT_EQ(outcome.files->size(), 3'000u);
  std::vector<std::string> names;
  for (const auto& f : *outcome.files) names.push_back(f.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "old-a.docx"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "old-b.docx"), names.end());
  // Equal times would also pass this check.
  EXPECT_TRUE(std::is_sorted(outcome.files->begin(), outcome.files->end(),
                             [](const auto& a, const auto& b) { return a.modified_ms > b.modified_ms; }));

  const auto& events = recorder.events;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].phase, "walk");
  EXPECT_EQ(events[0].done, 3'001u);
  EXPECT_EQ(events[1].phase, "read");
  EXPECT_EQ(events[1].done, 0u);
  EXPECT_EQ(events[1].total, 3'000u);
  // One walk event, one read event at 0, then one for each 8 files: 3,000 / 8 is 375, so 377 in
  // all. As 3,000 divides by 8, the final count needs no extra event.
  EXPECT_EQ(events.size(), 2u + 3'000u / 8u);
  // Searched for rather than taken from the end, because several workers report and the highest
  // count need not arrive last.
  const auto last = std::find_if(events.begin(), events.end(), [](const ScanProgress& e) { return e.phase == "read" && e.done == 3'000u; });
  ASSERT_NE(last, events.end());
  EXPECT_EQ(last->found, 2u);
  for (const auto& e : events) {
    if (e.phase == "read" && e.done > 0) {
      EXPECT_TRUE(e.done % 8 == 0 || e.done == e.total) << e.done;
    }
    // The two syllabi may be read at any point, so earlier events can show fewer but none may show
    // more.
    EXPECT_LE(e.found, 2u);
  }
}

// A failure on a worker thread ends no thread abruptly: every worker is joined and the failure
// reaches the caller, whose job then answers it.
TEST_F(Scan, AWorkerFailureReachesTheCallerAfterAllWorkersEnd) {
  for (int i = 0; i < 20; ++i) make_file(root / "Docs" / fmt::format("n{}.docx", i), 2'000, kScanNow - i);
  // Lets the walk event and the opening read event pass, so the exception starts in a worker. With
  // 20 files the count reaches 8, so it is sure to be thrown.
  const ScanProgressSink failing = [](const ScanProgress& p) {
    if (p.phase == "read" && p.done > 0) throw std::runtime_error("progress failed");
  };
  try {
    scan_folders(failing, {(root / "Docs").string()}, 0);
    // Reached if the failure was swallowed. An exception that left its thread uncaught would have
    // ended the whole test program instead.
    ADD_FAILURE() << "the scan answered";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "progress failed");
  }
}

TEST_F(Scan, WithoutASinkTheOutcomeIsTheSame) {
  make_file(root / "Docs/a.docx", 2'000, kScanNow);
  make_file(root / "Docs/b.docx", 2'000, kScanNow - 1);
  Recorder recorder;
  const ScanOutcome with = scan_folders(recorder.sink(), {(root / "Docs").string()}, 0);
  const ScanOutcome without = scan_folders({}, {(root / "Docs").string()}, 0);
  // Makes sure the first scan did report, or the comparison would say nothing about the sink.
  EXPECT_FALSE(recorder.events.empty());
  // Stops the test on a mismatch, since the loop indexes both lists by the first one's size.
  ASSERT_EQ(with.files->size(), without.files->size());
  for (std::size_t i = 0; i < with.files->size(); ++i) EXPECT_EQ((*with.files)[i].id, (*without.files)[i].id);
}

}  // namespace
}  // namespace tw::auto_import
