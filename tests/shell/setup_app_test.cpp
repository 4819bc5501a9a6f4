#include "shell/setup_app.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <future>
#include <thread>

#include "core/globals.hpp"
#include "core/pdfium_dir.hpp"
#include "db/scope.hpp"
#include "shell/headless_setup.hpp"
#include "shell/headless_window.hpp"
#include "shell/open_with.hpp"
#include "stderr_capture.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short enough for a test, in the same proportions.
const WindowTimings kFast{5ms, 40, 25ms, 300ms};

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("setup-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.pdf") << "%PDF";
    reset_data_root_for_test();
    reset_open_with_for_test();
    shell.app_data_dir_ = dir / "data" / kAppIdentifier;
    shell.resource_dir_ = dir / "bin";
  }
  void TearDown() override {
    set_host(nullptr);
    reset_data_root_for_test();
    reset_open_with_for_test();
    fs::remove_all(dir);
  }
  fs::path dir;
  HeadlessHost host;
  std::shared_ptr<HeadlessWindow> window = std::make_shared<HeadlessWindow>();
  HeadlessShell shell{host, window};
};

TEST_F(Setup, RunsItsStepsInOrder) {
  std::vector<std::string> started;
  BackgroundTasks tasks{[&] { started.push_back("push"); }, [] {}, [&] { started.push_back("update"); }};
  fs::create_directories(dir / "data" / kAppIdentifier);
  std::ofstream(dir / "data" / kAppIdentifier / "current-scope") << " 3fA_x-9 \n";
  test::StderrCapture err;
  ASSERT_TRUE(setup_app(shell, {"prog", (dir / "a.pdf").string(), (dir / "a.pdf.txt").string()}, tasks, kFast));
  EXPECT_EQ(err.text(), "");
  // Open-with came first: its event went to the shell before the handle was published.
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].name, "file-opened");
  EXPECT_EQ(current_host(), &shell);
  EXPECT_EQ(pdfium_resource_dir(), dir / "bin" / "pdfium");
  EXPECT_EQ(data_root(), dir / "data" / kAppIdentifier);
  EXPECT_EQ(db::current_scope(), "3fA_x-9");
  EXPECT_TRUE(fs::exists(dir / "data" / kAppIdentifier / "users" / "3fA_x-9" / "tarnwell.db"));
  EXPECT_EQ(started, (std::vector<std::string>{"push", "update"}));
  ASSERT_EQ(shell.tray_items().size(), 2u);
  EXPECT_EQ(shell.tray_items()[0].id, "show");
  EXPECT_EQ(shell.tray_items()[0].text, "Open Tarnwell");
  EXPECT_EQ(shell.tray_items()[1].id, "quit");
  EXPECT_EQ(shell.tray_items()[1].text, "Quit");
  EXPECT_EQ(shell.tray_tooltip(), "Tarnwell");
}

std::size_t own_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

// A stack size is a least size: the C library hands a new thread the best fitting stack of an ended
// thread, up to four times the size asked for. Threads asking for `size` are kept waiting until one
// gets a stack of exactly that size (the others take up the larger ended stacks); then all end, so
// the next thread asking for `size` gets exactly that.
void leave_an_ended_stack_of(std::size_t size) {
  struct Waiter {
    std::shared_future<void> go;
    std::promise<std::size_t> stack;
  };
  std::promise<void> release;
  const std::shared_future<void> go = release.get_future().share();
  std::list<Waiter> waiters;
  std::vector<pthread_t> threads;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size);
  for (std::size_t got = 0; got != size;) {
    Waiter& waiter = waiters.emplace_back(Waiter{go, {}});
    auto stack = waiter.stack.get_future();
    threads.emplace_back();
    ASSERT_EQ(pthread_create(&threads.back(), &attr, [](void* arg) -> void* {
      auto* w = static_cast<Waiter*>(arg);
      w->stack.set_value(own_stack_size());
      w->go.wait();
      return nullptr;
    }, &waiter), 0);
    got = stack.get();
  }
  pthread_attr_destroy(&attr);
  release.set_value();
  for (pthread_t t : threads) pthread_join(t, nullptr);
}

// The poller's work is deep (request, JSON, SQLite): its thread gets a stack of 2 MiB, not the default.
TEST_F(Setup, ThePollerRunsOnAThreadWithA2MiBStack) {
  leave_an_ended_stack_of(std::size_t{2} << 20);
  std::promise<std::size_t> stack;
  BackgroundTasks tasks{{}, [&stack] { stack.set_value(own_stack_size()); }, {}};
  ASSERT_TRUE(setup_app(shell, {"prog"}, tasks, kFast));
  EXPECT_EQ(stack.get_future().get(), std::size_t{2} << 20);
}

TEST_F(Setup, NoAppDataFolderLeavesDataRootUnsetAndGoesOn) {
  shell.app_data_dir_ = fail("no home");
  test::StderrCapture err;
  ASSERT_TRUE(setup_app(shell, {"prog"}, {}, kFast));
  EXPECT_EQ(err.text(), "[db] no app data dir: no home\n");
  EXPECT_EQ(data_root().error(), "data root not set");
  EXPECT_EQ(shell.tray_items().size(), 2u);
  EXPECT_TRUE(host.events().empty());
}

// What an older build or a loose umask left open to other local users is the user's alone once the
// program has started: the data folder (a setgid bit included), the database and the scope's files.
TEST_F(Setup, TheStartMakesTheDataFolderAndTheDatabasePrivate) {
  const auto mode_of = [](const fs::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  for (const mode_t left : {0755u, 02775u}) {
    SCOPED_TRACE(std::to_string(left));
    const fs::path data = dir / std::to_string(left) / kAppIdentifier;
    const fs::path scope = data / "users" / db::kGuestScope;
    fs::create_directories(scope / "files");
    std::ofstream(scope / "tarnwell.db").close();
    ASSERT_EQ(::chmod(data.c_str(), left), 0);
    ASSERT_EQ(::chmod((scope / "tarnwell.db").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((scope / "files").c_str(), 0755), 0);
    shell.app_data_dir_ = data;
    ASSERT_TRUE(setup_app(shell, {"prog"}, {}, kFast));
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(scope / "tarnwell.db"), 0600u);
    EXPECT_EQ(mode_of(scope / "tarnwell.db-wal"), 0600u);  // made after the database, with its mode
    EXPECT_EQ(mode_of(scope / "files"), 0700u);
    reset_data_root_for_test();
  }
}

// The program does not run with a data folder that is a link (to the home folder, say) or that belongs
// to another user: it says why, and nothing is opened or started.
TEST_F(Setup, ADataFolderThatMayNotServeStopsTheStart) {
  const fs::path data = dir / "data" / kAppIdentifier;
  fs::create_directories(dir / "home");
  fs::create_directories(data.parent_path());
  fs::create_directory_symlink(dir / "home", data);
  bool pushed = false;
  BackgroundTasks tasks{[&] { pushed = true; }, {}, {}};
  auto linked = setup_app(shell, {"prog"}, tasks, kFast);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "the data folder " + data.string() + " is a link; it must be a folder of its own");
  EXPECT_EQ(data_root().error(), "data root not set");
  EXPECT_FALSE(fs::exists(dir / "home" / "users"));
  EXPECT_FALSE(pushed);
  EXPECT_TRUE(shell.tray_items().empty());

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::remove(data);
  fs::create_directory(data);
  fs::permissions(data, fs::perms::all);
  ASSERT_EQ(::chown(data.c_str(), 4321, 4321), 0);
  auto others = setup_app(shell, {"prog"}, tasks, kFast);
  ASSERT_FALSE(others);
  EXPECT_EQ(others.error(), "the data folder " + data.string() + " belongs to another user (uid 4321)");
  EXPECT_FALSE(fs::exists(data / "users"));
}

// The tools take the same windowless steps as the desktop start, tokens before the first command.
TEST_F(Setup, HeadlessProgramsTakeTheSameWindowlessSteps) {
  const char* saved = std::getenv("APPDATA");
  std::string saved_value = saved ? saved : "";
  setenv("APPDATA", (dir / "roaming").c_str(), 1);
  ASSERT_TRUE(run_headless_setup());
  saved ? setenv("APPDATA", saved_value.c_str(), 1) : unsetenv("APPDATA");
  EXPECT_EQ(data_root(), dir / "roaming" / kAppIdentifier);
  EXPECT_EQ(db::current_scope(), db::kGuestScope);
  EXPECT_TRUE(fs::exists(dir / "roaming" / kAppIdentifier / "users" / db::kGuestScope / "tarnwell.db"));
}

TEST_F(Setup, TrayFailureStopsBeforeTheWindowRules) {
  shell.tray_error = "no tray";
  auto r = setup_app(shell, {"prog"}, {}, kFast);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no tray");
  EXPECT_FALSE(shell.close_main_window());  // no close handler was installed
  std::this_thread::sleep_for(kFast.watchdog + 200ms);
  EXPECT_FALSE(window->visible());  // and no watchdog
}

TEST_F(Setup, WatchdogShowsAStillHiddenWindowOnce) {
  ASSERT_TRUE(setup_app(shell, {"prog"}, {}, kFast));
  EXPECT_FALSE(window->visible());
  std::this_thread::sleep_for(kFast.watchdog + 200ms);
  EXPECT_TRUE(window->visible());
  EXPECT_TRUE(window->focused());
  EXPECT_EQ(window->requests(), (std::vector<std::string>{"is_visible", "show", "set_focus"}));
}

TEST_F(Setup, WatchdogLeavesAWindowThePageShowed) {
  ASSERT_TRUE(setup_app(shell, {"prog"}, {}, kFast));
  window->show();
  std::this_thread::sleep_for(kFast.watchdog + 200ms);
  EXPECT_EQ(window->requests(), (std::vector<std::string>{"show", "is_visible"}));
}

TEST_F(Setup, ClosingHidesAndTrayBringsBack) {
  ASSERT_TRUE(setup_app(shell, {"prog"}, {}, kFast));
  window->show();
  EXPECT_TRUE(shell.close_main_window());
  EXPECT_FALSE(window->visible());
  window->minimize();
  shell.choose_tray_item("show");
  EXPECT_TRUE(window->visible());
  EXPECT_FALSE(window->minimized());
  EXPECT_TRUE(window->focused());
  shell.choose_tray_item("other");
  EXPECT_TRUE(shell.exit_requests().empty());
  shell.choose_tray_item("quit");
  EXPECT_EQ(shell.exit_requests(), (std::vector<int>{0}));
}

TEST_F(Setup, ClosingInFullscreenLeavesItThenHides) {
  ASSERT_TRUE(setup_app(shell, {"prog"}, {}, kFast));
  window->show();
  window->set_fullscreen(true);
  window->set_fullscreen_exit_delay(60ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(shell.close_main_window());
  // The event loop did not wait: the window is still there and leaving fullscreen.
  EXPECT_TRUE(window->visible());
  while (window->visible() && std::chrono::steady_clock::now() - start < 2s) std::this_thread::sleep_for(5ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(window->visible());
  EXPECT_GE(took, 60ms + kFast.hide_settle);
  auto r = window->requests();
  EXPECT_EQ(std::count(r.begin(), r.end(), "set_fullscreen(false)"), 1);
  EXPECT_EQ(r.back(), "hide");
}

TEST_F(Setup, FullscreenThatNeverEndsIsHiddenAfterThePolls) {
  ASSERT_TRUE(setup_app(shell, {"prog"}, {}, kFast));
  window->show();
  window->set_fullscreen(true);
  window->set_fullscreen_exit_delay(1h);
  // Taken before the close: the polls start inside it, and a thread held up after it would
  // otherwise measure less than they took.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(shell.close_main_window());
  while (window->visible() && std::chrono::steady_clock::now() - start < 30s) std::this_thread::sleep_for(5ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kFast.fullscreen_poll * kFast.fullscreen_polls + kFast.hide_settle);
  auto r = window->requests();
  EXPECT_FALSE(window->visible());
  EXPECT_EQ(std::count(r.begin(), r.end(), "is_fullscreen"), 1 + kFast.fullscreen_polls);
}

TEST(WindowRules, ShowWithoutMainWindowDoesNothing) {
  HeadlessHost host;
  HeadlessShell shell(host, nullptr);
  show_main_window(shell);  // no crash, nothing to record
  EXPECT_EQ(shell.main_window(), nullptr);
}

TEST(WindowRulesDeathTest, QuitEndsTheProcessWithZeroWhenTheLoopIsGone) {
  EXPECT_EXIT(
      {
        HeadlessHost host;
        HeadlessShell shell(host);
        shell.exit_undeliverable = true;
        on_tray_menu_event(shell, "quit");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tw
