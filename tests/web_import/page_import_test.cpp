// The link-only, reader-window and Quizlet imports against the recording window shell (acting as
// page and user) and the fake study service.
#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/stderr_capture.hpp"
#include "web_import/tagged_lines.hpp"
#include "web_import/web_commands.hpp"
#include "web_import/web_fixture.hpp"

namespace tw::web_import {
namespace {

using test::Reply;
using test::tagged_lines;
using ::testing::HasSubstr;

// Runs the import commands end to end through the host, with a recording shell in place of real
// windows and a fake service in place of the backend. A test registers a reply, installs a build
// hook that plays the page or the user, then calls the command, which blocks until a payload, a
// closed window or the page wait ends it. The checks then read the answer, the shell's and
// service's recorded requests and the lines on stderr. The page wait is shared by all imports, so
// tests set it to suit the ending they expect.
constexpr const char* kTimeout = "[web_timeout] the page took too long to load";
constexpr const char* kCancelled = "[web_cancelled] the page window was closed";
constexpr const char* kUnreadable = "[web_unreadable] no readable text on the page";
constexpr const char* kQuizletFailed =
    "[quizlet_failed] Quizlet import timed out. The set may not have loaded, or a bot check wasn't solved.";

// The default link has outer spaces and capitals on purpose, so that a test can tell the typed
// link from the normalised one.
nlohmann::json reader_args(std::string url = " HTTPS://News.Example/a ") {
  return {{"url", std::move(url)}, {"moduleId", "m1"}, {"readabilityJs", "class Readability {}"}};
}

// Builds a web-page-extract payload; the parameters run html, text, title, with title last because
// most callers leave it at its default.
nlohmann::json extract(std::string html, std::string text, std::string title = "T") {
  return {{"html", std::move(html)}, {"title", std::move(title)}, {"text", std::move(text)}};
}

// Acts as the page once the window is built, from another thread (as the page's events come).
class PageImport : public WebImportTest {
 protected:
  // The action runs on its own thread because the import is still inside the build call when the
  // hook fires, and starts waiting for the page only afterwards. Both the action and the spec are
  // copied, as the thread can outlive the hook's arguments.
  void when_built(std::function<void(const WindowSpec&)> act) {
    shell.on_build([this, act](const WindowSpec& spec) { pages.emplace_back([act, spec] { act(spec); }); });
  }
  // Joins come first because the page threads use the shell, which the base class then detaches
  // from the program.
  void TearDown() override {
    for (auto& t : pages) t.join();
    WebImportTest::TearDown();
  }
  // A test that joins these threads itself must also clear the vector: TearDown joins whatever is
  // left, and joining a thread twice throws.
  std::vector<std::jthread> pages;
};

using LinkImport = PageImport;

TEST_F(LinkImport, SendsTheNormalisedLinkAndTheServiceReply) {
  svc.on("POST", "/documents/import/web", Reply::json(200, {{"id", "d1"}}));
  // The null language has to count as absent, so the body checked below has no language key.
  EXPECT_EQ(call_ok("import_web", {{"url", " HTTPS://Example.COM "}, {"moduleId", "m"}, {"title", " A "},
                                   {"language", nullptr}}),
            (nlohmann::json{{"id", "d1"}}));
  auto sent = svc.requests_to("POST", "/documents/import/web");
  ASSERT_EQ(sent.size(), 1u);
  // The link-only import sends the normalised link, unlike the reader and Quizlet imports, which
  // post the link as it was typed.
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"url", "https://example.com/"}, {"moduleId", "m"}, {"title", "A"}}));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");

  EXPECT_EQ(call_error("import_web", {{"url", "ftp://x"}, {"moduleId", "m"}}),
            "[web_invalid_url] only http(s) links can be imported");
  svc.on("POST", "/documents/import/web", Reply::json(400, {{"error", {{"code", "bad"}, {"message", "Nope"}}}}));
  EXPECT_THAT(call_error("import_web", {{"url", "https://a.b"}, {"moduleId", "m"}}), HasSubstr("Nope"));
  // Two requests, from the accepted and the refused import: the ftp link failed before anything
  // was sent.
  EXPECT_EQ(svc.requests_to("POST", "/documents/import/web").size(), 2u);
}

using ReaderImport = PageImport;

TEST_F(ReaderImport, AnExtractIsImportedAfterTheWindowIsClosed) {
  svc.on("POST", "/documents/import/web", Reply::json(200, {{"ok", 1}}));
  when_built([this](const WindowSpec&) {
    // This payload ends the import, so its emit must be delivered; the result of the second one
    // depends on timing and is left unchecked.
    EXPECT_TRUE(shell.page_emit("web-import", "web-page-extract", extract("<p>hi</p>", "body text", " Title ")));
    // The import may already have closed its window by now; either way the second is never used.
    shell.page_emit("web-import", "web-page-extract", extract("", "second"));
  });
  test::StderrCapture err;
  auto args = reader_args();
  args["windowTitle"] = "  Mine  ";
  args["language"] = " de ";
  EXPECT_EQ(call_ok("import_web_webview", args), (nlohmann::json{{"ok", 1}}));
  auto text = err.text();
  // The counts are sizes in bytes of the payload as received: "<p>hi</p>" and "body text" are 9
  // each.
  EXPECT_THAT(text, HasSubstr("[web-import] received html=9 text=9 via IPC\n"));

  auto built = shell.requests("build");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].detail, "https://news.example/a");
  EXPECT_EQ(shell.requests("close").size(), 1u);
  EXPECT_FALSE(shell.view("web-import"));
  auto sent = svc.requests_to("POST", "/documents/import/web");
  ASSERT_EQ(sent.size(), 1u);
  // The window opened the normalised link, but the service gets the typed one, spaces included.
  // Title and language arrive trimmed.
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"url", " HTTPS://News.Example/a "}, {"moduleId", "m1"}, {"title", "Title"},
                                            {"html", "<p>hi</p>"}, {"pageText", "body text"}, {"language", "de"}}));
}

TEST_F(ReaderImport, WindowProperties) {
  std::optional<WindowSpec> seen;
  // The hook writes to a local by reference, and destroying the window is what ends the import, so
  // the spec must be stored first.
  when_built([&](const WindowSpec& spec) {
    seen = spec;
    shell.destroy("web-import");
  });
  EXPECT_EQ(call_error("import_web_webview", reader_args()), kCancelled);
  // The command can return while the page thread is still leaving destroy(), so it is joined
  // before the stored spec is read.
  for (auto& t : pages) t.join();
  pages.clear();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->title, "Reading the page…");
  EXPECT_EQ(seen->width, 1000);
  EXPECT_EQ(seen->height, 780);
  EXPECT_TRUE(seen->hidden);
  EXPECT_EQ(seen->init_script, reader_script("class Readability {}"));
}

TEST_F(ReaderImport, Outcomes) {
  // Each row is one way for a page to yield nothing importable. An unreadable payload or a foreign
  // event is ignored and the wait runs on to its time-out, whereas a well-formed extract with too
  // little content ends the import at once. The 39-byte row is logged as text=43 because the log
  // counts the 4 outer spaces that the length check leaves out.
  struct Case {
    const char* name;
    std::function<void(RecordingWindowShell&)> page;
    const char* answer;
    std::vector<std::string> lines;  // what the import writes under its tag
  } cases[] = {
      {"nothing comes", [](RecordingWindowShell&) {}, kTimeout, {}},
      {"a payload that does not read",
       [](RecordingWindowShell& s) { (void)s.page_emit("web-import", "web-page-extract", {{"html", 1}}); }, kTimeout,
       {}},
      {"closed by the user", [](RecordingWindowShell& s) { s.destroy("web-import"); }, kCancelled, {}},
      {"39 bytes of text",
       [](RecordingWindowShell& s) {
         (void)s.page_emit("web-import", "web-page-extract", extract(" \n", "  " + std::string(39, 'x') + "  "));
       },
       kUnreadable, {"[web-import] received html=2 text=43 via IPC"}},
      {"the page's other events only",
       [](RecordingWindowShell& s) { (void)s.page_emit("web-import", "quizlet-text", {{"title", ""}, {"text", "x"}}); },
       kTimeout, {}},
  };
  for (const auto& c : cases) {
    // Only rows that must time out get the 400 ms wait; the others get a minute, so a slow machine
    // cannot turn their answer into a time-out.
    set_page_wait_for_test(c.answer == std::string_view(kTimeout) ? kShortWait : kLongWait);
    when_built([this, &c](const WindowSpec&) { c.page(shell); });
    test::StderrCapture err;
    EXPECT_EQ(call_error("import_web_webview", reader_args()), c.answer) << c.name;
    // The page thread holds a reference to this row, so it has to finish before the loop moves on.
    for (auto& t : pages) t.join();
    pages.clear();
    EXPECT_EQ(tagged_lines(err.text(), "[web-import] "), c.lines) << c.name;
    EXPECT_FALSE(shell.view("web-import")) << c.name;
  }
  EXPECT_TRUE(svc.requests_to("POST", "/documents/import/web").empty());
}

TEST_F(ReaderImport, ReadableEdgesAreImported) {
  svc.on("POST", "/documents/import/web", Reply::json(200, nullptr));
  // Either half is enough: 40 bytes of text without html, just above the 39 refused in Outcomes,
  // or html with content and no text at all.
  for (auto e : {extract("", std::string(40, 'x')), extract("<b>x</b>", "")}) {
    when_built([this, e](const WindowSpec&) { (void)shell.page_emit("web-import", "web-page-extract", e); });
    // The service's null reply is a success and comes back as JSON null.
    EXPECT_EQ(call_ok("import_web_webview", reader_args()), nullptr);
    for (auto& t : pages) t.join();
    pages.clear();
  }
  EXPECT_EQ(svc.requests_to("POST", "/documents/import/web").size(), 2u);
}

TEST_F(ReaderImport, ABotCheckShowsAndFocusesTheWindow) {
  when_built([this](const WindowSpec&) {
    (void)shell.page_emit("web-import", "web-page-challenge", nlohmann::json::object());
    // Events are handled on the import's side, so the page gives it a moment to show the window
    // before looking.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(shell.view("web-import")->visible);
    // A bot check does not end the import; without this the command would go on waiting for an
    // extract.
    shell.destroy("web-import");
  });
  EXPECT_EQ(call_error("import_web_webview", reader_args()), kCancelled);
  EXPECT_EQ(shell.requests("show").size(), 1u);
  EXPECT_EQ(shell.requests("focus").size(), 1u);
}

TEST_F(ReaderImport, AFailedBuildCancelsAtOnceWithItsLine) {
  shell.fail_next("build", "no display");
  // With a 30 s wait and a 20 s bound below, an import that sat out its wait after the failed
  // build would fail the test.
  set_page_wait_for_test(std::chrono::seconds(30));
  test::StderrCapture err;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call_error("import_web_webview", reader_args()), kCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(err.text(), "[web-import] could not open the reader window: no display\n");
}

TEST_F(ReaderImport, RefusedLinksMakeNoWindow) {
  EXPECT_EQ(call_error("import_web_webview", reader_args("example.com")), "[web_invalid_url] invalid link");
  // The link is checked before a window is requested, so a refused one leaves no build behind.
  EXPECT_TRUE(shell.requests("build").empty());
}

// The second import closes the first's window: the first ends cancelled, and its clean-up leaves
// the second's window alone; the second takes only its own page's extract.
TEST_F(ReaderImport, TwoImportsAtOnceKeepToTheirOwnWindows) {
  svc.on("POST", "/documents/import/web", Reply::json(200, nullptr));
  std::promise<void> second_built;
  std::atomic<int> builds = 0;
  // Only counts builds; the test itself plays the page later, when it knows which import owns the
  // window.
  shell.on_build([&](const WindowSpec&) {
    if (++builds == 2) second_built.set_value();
  });
  std::string first_answer;
  std::jthread first([&] { first_answer = call_error("import_web_webview", reader_args("https://one.example/")); });
  while (builds < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::jthread second([&] {
    EXPECT_EQ(call_ok("import_web_webview", reader_args("https://two.example/")), nullptr);
  });
  // From here the label web-import belongs to the second import's window.
  second_built.get_future().wait();
  // Joining the first import before looking at the window means its clean-up has already run, so a
  // window still present was spared by it. The join also makes first_answer safe to read.
  first.join();
  EXPECT_EQ(first_answer, kCancelled);
  ASSERT_TRUE(shell.view("web-import"));
  EXPECT_EQ(shell.view("web-import")->url, "https://two.example/");
  // The first import is over by now, so only the second can take this extract.
  ASSERT_TRUE(shell.page_emit("web-import", "web-page-extract", extract("<p>two</p>", "two")));
  second.join();
  auto sent = svc.requests_to("POST", "/documents/import/web");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["url"], "https://two.example/");
}

using QuizletImport = PageImport;

// The capital in the host shows that the window opens the normalised link while the service
// receives the typed one.
nlohmann::json quizlet_args(std::string url = "https://Quizlet.com/123/bio/", std::string module = "m1") {
  return {{"url", std::move(url)}, {"moduleId", std::move(module)}};
}

TEST_F(QuizletImport, ASetIsPostedWithItsCleanedTitle) {
  svc.on("POST", "/quizlet", Reply::json(200, {{"cards", 2}}));
  std::optional<WindowSpec> seen;
  // Three payloads arrive in turn: blank text is passed over, the second is accepted, and the
  // third must not reach the service because one import takes one set.
  when_built([&](const WindowSpec& spec) {
    seen = spec;
    (void)shell.page_emit("quizlet-import", "quizlet-text", {{"title", "x"}, {"text", " \n "}});  // dropped
    (void)shell.page_emit("quizlet-import", "quizlet-text", {{"title", "Bio | Quizlet"}, {"text", "é\nb"}});
    (void)shell.page_emit("quizlet-import", "quizlet-text", {{"title", "late"}, {"text", "late"}});
  });
  test::StderrCapture err;
  EXPECT_EQ(call_ok("import_quizlet_webview", quizlet_args()), (nlohmann::json{{"cards", 2}}));
  for (auto& t : pages) t.join();
  pages.clear();
  // Only the accepted payload is received; "é" is one character.
  EXPECT_EQ(tagged_lines(err.text(), "[quizlet] "),
            (std::vector<std::string>{"[quizlet] received 3 chars via IPC, title=Bio | Quizlet",
                                      "[quizlet] backend import OK (title=Bio)"}));
  auto sent = svc.requests_to("POST", "/quizlet");
  ASSERT_EQ(sent.size(), 1u);
  // The suffix is gone from the posted title, though the received line above still logs the page's
  // own title.
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"url", "https://Quizlet.com/123/bio/"}, {"moduleId", "m1"},
                                            {"title", "Bio"}, {"pageText", "é\nb"}}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->url, "https://quizlet.com/123/bio/");
  EXPECT_EQ(seen->title, "Importing from Quizlet — solve the check to continue");
  EXPECT_EQ(seen->width, 960);
  EXPECT_EQ(seen->height, 760);
  EXPECT_TRUE(seen->hidden);
  EXPECT_NE(seen->init_script.find("__twQuizlet"), std::string::npos);
  EXPECT_FALSE(shell.view("quizlet-import"));
}

TEST_F(QuizletImport, EndsThatOnlyTimeOut) {
  // Unlike the reader import, closing the window gives no separate cancelled answer here: it ends
  // with the same message as a time-out. The shell refuses events from another host or from plain
  // http, so those emits return false, while a payload lacking its title is delivered but not
  // accepted.
  struct Case {
    const char* name;
    const char* url;
    std::function<void(RecordingWindowShell&)> page;
  } cases[] = {
      {"closed by the user", "https://quizlet.com/1/", [](RecordingWindowShell& s) { s.destroy("quizlet-import"); }},
      {"a page on another host", "https://evil.example/1/",
       [](RecordingWindowShell& s) {
         EXPECT_FALSE(s.page_emit("quizlet-import", "quizlet-text", {{"title", "t"}, {"text", "x"}}));
       }},
      {"plain http", "http://quizlet.com/1/",
       [](RecordingWindowShell& s) {
         EXPECT_FALSE(s.page_emit("quizlet-import", "quizlet-text", {{"title", "t"}, {"text", "x"}}));
       }},
      {"a payload without a title", "https://quizlet.com/1/",
       [](RecordingWindowShell& s) { (void)s.page_emit("quizlet-import", "quizlet-text", {{"text", "x"}}); }},
  };
  // Every row here runs until its wait is over, so the short one keeps the test quick.
  set_page_wait_for_test(kShortWait);
  test::StderrCapture err;
  for (const auto& c : cases) {
    when_built([this, &c](const WindowSpec&) { c.page(shell); });
    EXPECT_EQ(call_error("import_quizlet_webview", quizlet_args(c.url)), kQuizletFailed) << c.name;
    for (auto& t : pages) t.join();
    pages.clear();
  }
  // Rejected payloads leave no received line, since only an accepted one is logged.
  EXPECT_EQ(tagged_lines(err.text(), "[quizlet] "), std::vector<std::string>{});
  shell.fail_next("build", "no display");
  test::StderrCapture failed_build;
  EXPECT_EQ(call_error("import_quizlet_webview", quizlet_args()), kQuizletFailed);
  // A failed build is silent here, where the reader import writes a line with the reason.
  EXPECT_EQ(failed_build.text(), "");
  EXPECT_TRUE(svc.requests_to("POST", "/quizlet").empty());
}

TEST_F(QuizletImport, BadLinksAndChallenge) {
  for (const char* url : {"quizlet.com/x", "", "not a link"})
    EXPECT_EQ(call_error("import_quizlet_webview", quizlet_args(url)), "[bad_link] invalid Quizlet URL") << url;
  EXPECT_TRUE(shell.requests("build").empty());
  // Showing the check does not finish the import, and no set follows, so the wait has to run out.
  set_page_wait_for_test(kShortWait);
  when_built([this](const WindowSpec&) {
    (void)shell.page_emit("quizlet-import", "quizlet-challenge", nlohmann::json::object());
  });
  auto args = quizlet_args();
  args["windowTitle"] = " Solve it ";
  EXPECT_EQ(call_error("import_quizlet_webview", args), kQuizletFailed);
  EXPECT_EQ(shell.requests("show").size(), 1u);
  EXPECT_EQ(shell.requests("focus").size(), 1u);
  // The single build belongs to the challenge run; the three bad links added none.
  EXPECT_EQ(shell.requests("build").size(), 1u);
}

TEST_F(QuizletImport, TwoImportsAtOnceEachPostTheirOwnSet) {
  svc.on("POST", "/quizlet", Reply::json(200, nullptr));
  // The first only has to wait past the second's start; the second waits long, so that a busy
  // machine cannot make it time out before the test answers as its page.
  set_page_wait_for_test(std::chrono::milliseconds(1500));
  std::atomic<int> builds = 0;
  // Raising the wait only at the second build leaves 1500 ms in force while the first window is
  // built.
  shell.on_build([&](const WindowSpec&) {
    if (++builds == 2) set_page_wait_for_test(kLongWait);
  });
  std::string first_answer;
  std::jthread first([&] { first_answer = call_error("import_quizlet_webview", quizlet_args("https://quizlet.com/1/", "m1")); });
  while (builds < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::jthread second([&] { EXPECT_EQ(call_ok("import_quizlet_webview", quizlet_args("https://quizlet.com/2/", "m2")), nullptr); });
  while (builds < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Both imports use the same window label, so this is sent only after the second build, when the
  // label stands for the second window.
  ASSERT_TRUE(shell.page_emit("quizlet-import", "quizlet-text", {{"title", "Two | Quizlet"}, {"text", "second set"}}));
  second.join();
  first.join();
  // The first import loses its window to the second, yet answers with the time-out message, as
  // when a user closes it.
  EXPECT_EQ(first_answer, kQuizletFailed);
  auto sent = svc.requests_to("POST", "/quizlet");
  ASSERT_EQ(sent.size(), 1u);
  // The module id shows that the set was credited to the second import and not to the first, which
  // was still waiting.
  EXPECT_EQ(sent[0].json()["moduleId"], "m2");
  EXPECT_EQ(sent[0].json()["pageText"], "second set");
}

// The service refuses: its readable text is the answer, the window is closed, and the import leaves
// the received and the FAILED lines.
TEST_F(PageImport, ARefusedImportLeavesItsFailedLine) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* label;
    const char* event;
    nlohmann::json payload;
    const char* path;
    const char* tag;
    // The two imports count differently: the reader logs bytes, so "<p>é</p>" is 9 and "téxt" is
    // 5, while Quizlet logs characters, so "é", the newline and the emoji make 3.
    const char* received;
  } cases[] = {
      {"import_web_webview", reader_args(), "web-import", "web-page-extract", extract("<p>\u00e9</p>", "t\u00e9xt"),
       "/documents/import/web", "[web-import] ", "[web-import] received html=9 text=5 via IPC"},
      {"import_quizlet_webview", quizlet_args(), "quizlet-import", "quizlet-text",
       {{"title", "Bio | Quizlet"}, {"text", "\u00e9\n\U0001F31F"}}, "/quizlet", "[quizlet] ",
       "[quizlet] received 3 chars via IPC, title=Bio | Quizlet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    svc.on("POST", c.path, Reply::json(500, {{"error", {{"code", "x"}, {"message", "Broken"}}}}));
    when_built([this, &c](const WindowSpec&) { (void)shell.page_emit(c.label, c.event, c.payload); });
    test::StderrCapture err;
    auto answer = call_error(c.command, c.args);
    for (auto& t : pages) t.join();
    pages.clear();
    EXPECT_THAT(answer, HasSubstr("Broken"));
    // The FAILED line must carry the very text returned to the caller. The tag already ends in a
    // space, so the words join directly.
    EXPECT_EQ(tagged_lines(err.text(), c.tag),
              (std::vector<std::string>{c.received, std::string(c.tag) + "backend import FAILED: " + answer}));
    EXPECT_FALSE(shell.view(c.label));
    // Exactly one request per path: a refused import is not sent again.
    EXPECT_EQ(svc.requests_to("POST", c.path).size(), 1u);
  }
}

}  // namespace
}  // namespace tw::web_import
