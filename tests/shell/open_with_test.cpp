/*
 * Feeds command lines to the open-with code and checks which files it keeps, what it announces to
 * the host and what the page can take afterwards. Each test has a temporary folder with sample
 * files and resets the open-with state before and after, because that state is not part of the
 * fixture. A kept file waits in a queue that one take empties, but it still counts as an opened
 * file after the take.
 */
#include "shell/open_with.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "shell/headless_host.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class OpenWith : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd = fs::current_path();
    dir = fs::temp_directory_path() / ("open-with-" + std::to_string(getpid()));
    fs::create_directories(dir / "x.pdf");  // a folder
    for (const char* name : {"Notes.PDF", "notes.pdf.txt", ".pdf", "-x.pdf", "b.pdf"}) std::ofstream(dir / name) << "%PDF";
    reset_open_with_for_test();
    fs::current_path(dir);  // so that the argument -x.pdf names an existing file
  }
  void TearDown() override {
    // Leave the folder before remove_all deletes it, or the process would be left standing in a
    // folder that is gone.
    fs::current_path(saved_cwd);
    set_open_with_poisoned_for_test(false);
    reset_open_with_for_test();
    fs::remove_all(dir);
  }
  int opened_events() {
    int n = 0;
    // The comparison adds 0 or 1; a file-opened event that carries a payload is not counted, so a
    // changed payload fails the tests too.
    for (const auto& e : host.events()) n += e.name == "file-opened" && e.payload.is_null();
    return n;
  }
  fs::path dir, saved_cwd;
  HeadlessHost host;
};

TEST_F(OpenWith, PositionalArgsSkipProgramAndSwitches) {
  // A lone dash is dropped like a switch, so a.pdf and b are what is left of the five arguments.
  EXPECT_EQ(positional_args({"prog", "a.pdf", "-x.pdf", "--flag", "b", "-"}), (std::vector<fs::path>{"a.pdf", "b"}));
  EXPECT_TRUE(positional_args({"prog"}).empty());
  EXPECT_TRUE(positional_args({}).empty());
}

TEST_F(OpenWith, KeepsExistingPdfFilesOnceAndAnnouncesThem) {
  auto notes = dir / "Notes.PDF";
  // Seven paths are left once the program name and -x.pdf are dropped. Three of them spell
  // Notes.PDF differently and give one entry; the others have a different ending, are a folder,
  // have no name before the dot, or do not exist.
  handle_open_with(host, positional_args({"prog", notes.string(), (dir / "notes.pdf.txt").string(),
                                          (dir / "x.pdf").string(), (dir / ".pdf").string(),
                                          "-x.pdf", (dir / "missing.pdf").string(),
                                          (dir / "." / "Notes.PDF").string(), (dir.string() + "//Notes.PDF")}));
  EXPECT_EQ(opened_events(), 1);
  EXPECT_TRUE(is_opened_file(dir / "Notes.PDF"));
  EXPECT_FALSE(is_opened_file(dir / "notes.pdf"));  // letter case counts
  EXPECT_EQ(take_open_with_queue(), (std::vector<fs::path>{notes}));
  EXPECT_TRUE(take_open_with_queue().empty());

  // Nothing kept: no event. A file still waiting stays once, and the event comes again.
  handle_open_with(host, {dir / "notes.pdf.txt"});
  EXPECT_EQ(opened_events(), 1);
  handle_open_with(host, {dir / "b.pdf"});
  handle_open_with(host, {dir / "b.pdf"});
  // From 1 to 3: the second call for b.pdf adds nothing to the queue, yet it is announced again.
  EXPECT_EQ(opened_events(), 3);
  EXPECT_EQ(take_open_with_queue(), (std::vector<fs::path>{dir / "b.pdf"}));
  // Taken files stay allowed; opening again queues again.
  handle_open_with(host, {dir / "b.pdf"});
  EXPECT_EQ(take_open_with_queue().size(), 1u);
  EXPECT_TRUE(is_opened_file(dir / "b.pdf"));
}

TEST_F(OpenWith, PoisonedListsStayUnchangedButTheEventIsSent) {
  set_open_with_poisoned_for_test(true);
  handle_open_with(host, {dir / "b.pdf"});
  EXPECT_EQ(opened_events(), 1);
  // Lifted before the lists are read, so that both checks see what the call really left in them.
  set_open_with_poisoned_for_test(false);
  EXPECT_FALSE(is_opened_file(dir / "b.pdf"));
  EXPECT_TRUE(take_open_with_queue().empty());
}

TEST_F(OpenWith, PageTakesTheQueueAsPathNameAndSize) {
  set_host(&host);
  handle_open_with(host, {dir / "b.pdf"});
  auto reply = host.call("open_with_take");
  // Comes before the ASSERT, which may end the test early: the global pointer must not outlive the
  // fixture's host.
  set_host(nullptr);
  ASSERT_TRUE(reply);
  // Compared as text, so the order path, name, size counts too; 4 is the length of %PDF.
  EXPECT_EQ(std::get<JsonText>(*reply).text, R"([{"path":")" + (dir / "b.pdf").string() + R"(","name":"b.pdf","size":4}])");
}

}  // namespace
}  // namespace tw
