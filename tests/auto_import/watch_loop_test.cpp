// The watcher's passes on temporary trees with a fake monotonic clock: the event filter, the quiet
// period, sizes that change, vanished files, the time mark, settings read per flush and the
// catch-up scan; and the loop itself fed through its channel.
#include "auto_import/watch_loop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "db/db_fixture.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One day is 24 × 60 × 60 × 1000 = 86,400,000 ms; the marks and file times in these tests are
// milliseconds.
constexpr std::int64_t kDayMs = 86'400'000;

// One handover as the callback saw it. Names and labels are filled in step, so index i of both
// describes the same file.
struct SeenBatch {
  std::vector<std::string> names;
  std::vector<std::string> labels;
  bool enabled;
  bool auto_add;
};

class WatchLoop : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    open_guest();
    watched = folder.path() / "W";
    fs::create_directories(watched);
    // The mark 5 is far below wall_ms, so a test can tell an untouched mark from one the watcher
    // has moved.
    store({true, {watched.string()}, false, 5});
  }

  // ASSERT_TRUE needs a function returning void. A failed save returns from this helper only; the
  // calling test runs on with the failure recorded.
  static void store(const Settings& settings) { ASSERT_TRUE(watch_settings_save(settings)); }
  // The two clocks are lambdas over the fixture's members, read at the moment they are called. A
  // test can therefore move time after the passes are built, and the passes must not outlive the
  // fixture.
  WatchTiming fake_timing() {
    return {1000ms, [this] { return now; }, [this] { return wall_ms; }};
  }
  // An empty list stands for the one folder W. Each handover is appended to batches, so the number
  // of entries is the number of flushes that delivered something.
  WatchPasses passes(std::vector<fs::path> folders = {}) {
    if (folders.empty()) folders = {watched};
    return WatchPasses(std::move(folders), fake_timing(),
                       [this](std::vector<FileAnalysis> batch, const DocFrequency&, bool enabled, bool auto_add) {
                         SeenBatch seen{{}, {}, enabled, auto_add};
                         for (const auto& file : batch) {
                           seen.names.push_back(file.name);
                           seen.labels.push_back(file.folder);
                         }
                         batches.push_back(seen);
                       });
  }
  // The relative path opens the contents and x fills the rest: "notes.pdf" gives 9 bytes of name
  // and 2039 of filler. bytes must be at least the length of relative, because the subtraction is
  // unsigned and would wrap to a huge count.
  fs::path file(const std::string& relative, std::size_t bytes = 2048) {
    const fs::path path = watched / relative;
    fs::create_directories(path.parent_path());
    test_files::write_bytes(path, relative + std::string(bytes - relative.size(), 'x'));  // distinct contents
    return path;
  }
  // Moves the monotonic clock alone. Tests change wall_ms by hand, which shows that waiting is
  // measured on one clock and the time mark taken from the other.
  void advance(std::chrono::milliseconds by) { now += by; }
  std::int64_t stored_last_ms() { return watch_settings_load().lastMs; }

  test_files::TempFolder folder;
  fs::path watched;
  std::chrono::steady_clock::time_point now{};
  std::int64_t wall_ms = 1'760'000'000'000;
  std::vector<SeenBatch> batches;
};

TEST_F(WatchLoop, EventFilter) {
  const fs::path w = watched;
  // The .git folder has to exist on disk: it is what makes proj/x.pdf and proj/deeper/x.pdf
  // refused, as neither path has a telling name.
  fs::create_directories(w / "proj/.git");
  fs::create_directories(w / "node_modules");
  const std::pair<fs::path, bool> cases[] = {
      {w / "x.pdf", true},
      {w / "Lecture.PDF", true},
      {w / "Week 3.Docx", true},
      {w / "deck.pptx", true},
      {w / "notes.txt", false},
      {w / ".pdf", false},
      {w / "README", false},
      {w / "name.", false},
      {w / "..", false},
      {w / "a/b/c/d/x.pdf", true},
      {w / "a/b/c/d/e/x.pdf", false},
      {w / "node_modules/x.pdf", false},
      {w / ".hidden/x.pdf", false},
      {w / "proj/x.pdf", false},
      {w / "proj/deeper/x.pdf", false},
      {folder.path() / "elsewhere/x.pdf", false},
      {fs::path(w.string() + "2") / "x.pdf", false},
      {folder.path() / "w/x.pdf", false},
  };
  // Four folders between W and the file pass (a/b/c/d), five do not. W2/x.pdf is refused although
  // its text begins with the watched path, so whole path components must match, and w/x.pdf shows
  // that case counts. The documents in the table are never created, so passing does not depend on
  // the file being there.
  for (const auto& [path, passes] : cases) EXPECT_EQ(passes_watch_filter(path, {w}), passes) << path;

  // Nested watched folders: the longer one rules depth and folder tests, the first names the label.
  const std::vector<fs::path> nested{w, w / "Uni"};
  // Measured from Uni the file lies four folders deep and passes; measured from W it lies five
  // deep (Uni/a/b/c/d), which the next check refuses.
  EXPECT_TRUE(passes_watch_filter(w / "Uni/a/b/c/d/x.pdf", nested));
  EXPECT_FALSE(passes_watch_filter(w / "Uni/a/b/c/d/x.pdf", {w}));
  EXPECT_EQ(watch_folder_label(w / "Uni/a/x.pdf", nested), "W");
  EXPECT_EQ(watch_folder_label(w / "Uni/a/x.pdf", {w / "Uni", w}), "Uni");
  EXPECT_EQ(watch_folder_label(folder.path() / "x.pdf", nested), "");
  // The watched folder itself is no file of it, whatever its name.
  EXPECT_FALSE(passes_watch_filter(w / "Docs.pdf", {w / "Docs.pdf"}));
  // A watched folder that is itself a skipped folder still has its own files tracked.
  EXPECT_TRUE(passes_watch_filter(w / "node_modules/x.pdf", {w / "node_modules"}));
}

TEST_F(WatchLoop, CatchUpThreshold) {
  const std::int64_t t0 = 100 * kDayMs;
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, t0}, {-5, t0}, {t0 - 10 * kDayMs, t0 - 10 * kDayMs}, {t0 - 90 * kDayMs, t0 - 30 * kDayMs}, {t0 + 7, t0 + 7}};
  // A mark of zero or less gives the present, so nothing older is caught. A mark 10 days old is
  // used as it is, one 90 days old is cut to 30 days, and one ahead of the clock (t0 + 7) is kept.
  for (const auto& [last, threshold] : cases) EXPECT_EQ(catch_up_threshold(last, t0), threshold) << last;
}

// On the fake clock the file is reported at 0 s and again at 1 s, which restarts its wait. At
// 3.999 s it has been quiet for 2.999 s and stays pending; at 4 s it has its full three seconds
// and is delivered.
TEST_F(WatchLoop, QuietPeriodAndTimeMark) {
  auto watch = passes();
  const fs::path notes = file("notes.pdf");
  watch.on_path(notes);
  advance(1000ms);
  watch.on_path(notes);  // written again; a second passed, so this looks but nothing is ready
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(stored_last_ms(), 5) << "no path collected, no time mark";
  advance(2999ms);
  watch.on_quiet();
  EXPECT_TRUE(batches.empty()) << "2.999 s is two whole seconds";
  advance(1ms);
  // Moving the wall clock just before the flush shows that the mark is the time of this flush and
  // not one read earlier.
  wall_ms += 7;
  watch.on_quiet();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].names, std::vector<std::string>{"notes.pdf"});
  EXPECT_EQ(batches[0].labels, std::vector<std::string>{"W"});
  EXPECT_EQ(stored_last_ms(), wall_ms);
  EXPECT_EQ(watch.pending_count(), 0u);
  EXPECT_EQ(watch.frequencies().total_docs, 1u);
}

TEST_F(WatchLoop, FlushOutcomes) {
  auto watch = passes();
  const fs::path growing = file("growing.pdf");
  const fs::path vanishing = file("vanishing.pdf");
  const fs::path small = file("small.pdf", 100);
  const fs::path ignored = file("ignored.txt");
  for (const auto& path : {growing, vanishing, small, ignored}) watch.on_path(path);
  // Three of the four are pending: the .txt file is turned away at once, while the 100-byte PDF is
  // accepted because size is judged only at the flush.
  EXPECT_EQ(watch.pending_count(), 3u);
  // The file grows from 2048 to 4096 bytes with no further on_path call, so only a comparison of
  // sizes during the flush can notice it.
  test_files::write_bytes(growing, std::string(4096, 'y'));
  fs::remove(vanishing);
  advance(3000ms);
  wall_ms += 1;
  watch.on_quiet();
  // The growing file is back for another quiet period; the vanished and the too small are gone, yet
  // the pass counts: the time mark moves.
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(watch.pending_count(), 1u);
  EXPECT_EQ(stored_last_ms(), wall_ms);
  // The wait of the growing file started again at the flush at 3 s. At 5 s it has been quiet for
  // two seconds, at 6 s for three, and only then is it handed over.
  advance(2000ms);
  watch.on_quiet();
  EXPECT_TRUE(batches.empty());
  advance(1000ms);
  watch.on_quiet();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].names, std::vector<std::string>{"growing.pdf"});
}

TEST_F(WatchLoop, PathsTriggerAFlushOnlyOncePerSecond) {
  auto watch = passes();
  const fs::path first = file("first.pdf");
  watch.on_path(first);
  advance(3500ms);
  // second.pdf is itself new at 3.5 s, so the flush it sets off delivers first.pdf alone. By 6.7 s
  // it is 3.2 s old and goes out when third.pdf arrives.
  watch.on_path(file("second.pdf"));  // 3.5 s since the last look: this path triggers the flush
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].names, std::vector<std::string>{"first.pdf"});
  advance(3200ms);
  watch.on_path(file("third.pdf"));
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].names, std::vector<std::string>{"second.pdf"});
}

TEST_F(WatchLoop, EachFlushReadsTheStoredSettings) {
  auto watch = passes();
  watch.on_path(file("a.pdf"));
  // autoAdd is switched on after the passes were built and a.pdf was reported, yet the first batch
  // carries it.
  store({true, {watched.string()}, true, 5});
  advance(3000ms);
  watch.on_quiet();
  // The first flush moved the mark, so 5 is stored again for the last check. With enabled false
  // the batch is still handed over, and the callback is told so through its flag.
  store({false, {watched.string()}, false, 5});
  watch.on_path(file("b.pdf"));
  advance(3000ms);
  watch.on_quiet();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_TRUE(batches[0].enabled && batches[0].auto_add);
  EXPECT_FALSE(batches[1].enabled);
  EXPECT_EQ(stored_last_ms(), 5) << "a disabled record keeps its mark";
}

TEST_F(WatchLoop, CatchUp) {
  const std::int64_t real_now = system_now_ms();
  // File times are set from the real clock here, so the fake wall clock takes the same value and
  // the ages in the table hold.
  wall_ms = real_now;
  test_files::set_modified_ms(file("recent.pdf"), real_now - kDayMs);
  test_files::set_modified_ms(file("ten days.pdf"), real_now - 10 * kDayMs);
  test_files::set_modified_ms(file("forty days.pdf"), real_now - 40 * kDayMs);
  test_files::set_modified_ms(file("two years.pdf"), real_now - 800 * kDayMs);
  // This is the stop flag, and false means carry on.
  const std::atomic<bool> running{false};
  struct Case {
    std::int64_t last_ms;
    std::vector<std::string> caught;  // sorted
  };
  // With no mark nothing is caught. The 90-day mark is cut to 30 days, so the file of forty days
  // is counted in the frequencies but never handed over.
  const Case cases[] = {
      {0, {}},
      {real_now - 20 * kDayMs, {"recent.pdf", "ten days.pdf"}},
      {real_now - 90 * kDayMs, {"recent.pdf", "ten days.pdf"}},
      {real_now - 5 * kDayMs, {"recent.pdf"}},
  };
  for (const auto& c : cases) {
    batches.clear();
    const Settings start{true, {watched.string()}, true, c.last_ms};
    store(start);
    // Fresh passes for each case let the document count start again from zero.
    auto watch = passes();
    ASSERT_TRUE(watch.catch_up(start, running));
    EXPECT_EQ(watch.frequencies().total_docs, 3u) << "every file of the last 365 days is counted";
    // The mark moves to the present after a completed scan, even when nothing was caught.
    EXPECT_EQ(stored_last_ms(), real_now);
    if (c.caught.empty()) {
      EXPECT_TRUE(batches.empty()) << c.last_ms;
      continue;
    }
    ASSERT_EQ(batches.size(), 1u);
    auto names = batches[0].names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.caught) << c.last_ms;
    EXPECT_TRUE(batches[0].auto_add) << "the start's settings, not the stored ones";
  }

  // A stop during the scan: nothing handed over, no mark.
  store({true, {watched.string()}, false, real_now - 20 * kDayMs});
  batches.clear();
  const std::atomic<bool> stopped{true};
  auto watch = passes();
  EXPECT_FALSE(watch.catch_up(watch_settings_load(), stopped));
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(stored_last_ms(), real_now - 20 * kDayMs);
}

TEST_F(WatchLoop, LoopFedThroughItsChannel) {
  std::mutex lock;
  std::condition_variable handed;
  std::vector<std::string> names;
  // This test runs on real time with a 50 ms interval. The callback is called on the loop's
  // thread, hence the lock around names.
  WatchPasses watch({watched}, WatchTiming{50ms}, [&](std::vector<FileAnalysis> batch, const DocFrequency&, bool, bool) {
    const std::lock_guard guard(lock);
    for (const auto& f : batch) names.push_back(f.name);
    handed.notify_all();
  });
  PathChannel channel;
  std::atomic<bool> stop{false};
  std::thread loop([&] { run_watch_passes(watch, channel, stop, 50ms); });
  channel.send(file("fed.pdf"));
  channel.send(watched / "ignored.txt");
  {
    std::unique_lock guard(lock);
    // The predicate covers a handover that came before the wait began, and the 10 s limit keeps a
    // failure from hanging. It must be EXPECT: an ASSERT would return while loop is still
    // joinable, and destroying such a thread ends the program.
    EXPECT_TRUE(handed.wait_for(guard, 10s, [&] { return !names.empty(); }));
  }
  EXPECT_EQ(names, std::vector<std::string>{"fed.pdf"});
  stop = true;
  loop.join();

  // A closed channel ends the loop too.
  std::atomic<bool> running{false};
  // Closed before the loop starts and with the stop flag left false, the channel alone can make
  // the join return.
  channel.close();
  std::thread closed_loop([&] { run_watch_passes(watch, channel, running, 50ms); });
  closed_loop.join();
}

}  // namespace
}  // namespace tw::auto_import
