/*
 * Plays a later launch of the program that hands its arguments and working folder to the one
 * already running. PDF files go to the open-with queue, a single link of the program's scheme
 * becomes the current deep link, and the main window is brought to the front. Page calls are
 * routed through the same shell, so the tests can read the deep link as a page would. Both the
 * queue and the links are global and are reset around each test.
 */
#include "shell/second_instance.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "shell/deep_link.hpp"
#include "shell/headless_window.hpp"
#include "shell/open_with.hpp"
#include "shell/page_calls.hpp"
#include "support/dispatched_reply.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class SecondInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("second-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "rel.pdf") << "%PDF";
    reset_open_with_for_test();
    reset_deep_links_for_test();
  }
  void TearDown() override {
    reset_open_with_for_test();
    reset_deep_links_for_test();
    fs::remove_all(dir);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : host.events()) out.push_back(e.name);
    return out;
  }
  // Routes one command as if the page at url had sent it and blocks until the reply is there. The
  // wait also keeps listeners and page alive, which the call uses by reference.
  Reply page_call(const std::string& command, const std::string& url = "twapp://localhost/index.html") {
    EventListeners listeners;
    PageContext page{shell, &shell, listeners};
    return test::reply_future(command, nlohmann::json::object(),
                              [&](Call& call) { route_page_call(page, std::move(call), url); })
        .get();
  }
  fs::path dir;
  HeadlessHost host;
  std::shared_ptr<HeadlessWindow> window = std::make_shared<HeadlessWindow>();
  // Declared after host and window because members are built in that order and the shell is built
  // from both.
  HeadlessShell shell{host, window};
};

TEST_F(SecondInstance, RelativePathsAreTakenAgainstTheLaterLaunchsFolder) {
  // The test process does not change into dir, so rel.pdf can be found only through the folder
  // passed along; missing.pdf is dropped.
  on_second_instance(shell, {"prog", "rel.pdf", "missing.pdf"}, dir.string());
  EXPECT_EQ(names(), (std::vector<std::string>{"file-opened"}));
  EXPECT_EQ(take_open_with_queue(), (std::vector<fs::path>{dir / "rel.pdf"}));
  EXPECT_TRUE(window->visible());
  EXPECT_TRUE(window->focused());
}

TEST_F(SecondInstance, LoneLinkOfTheSchemeBecomesTheCurrentDeepLink) {
  EXPECT_EQ(std::get<nlohmann::json>(*page_call("plugin:deep-link|get_current")), nullptr);
  on_second_instance(shell, {"prog", "TARNWELL://open?x=1"}, dir.string());
  ASSERT_EQ(names(), (std::vector<std::string>{"deep-link://new-url"}));
  // The link is stored in parsed form: TARNWELL has become tarnwell.
  EXPECT_EQ(host.events()[0].payload, nlohmann::json::array({"tarnwell://open?x=1"}));
  EXPECT_EQ(std::get<nlohmann::json>(*page_call("plugin:deep-link|get_current")),
            nlohmann::json::array({"tarnwell://open?x=1"}));
  EXPECT_TRUE(window->visible());

  // Other schemes, unparsable text and two arguments are no deep links.
  for (auto args : std::vector<std::vector<std::string>>{{"prog", "https://example.org/"},
                                                         {"prog", "not a url"},
                                                         {"prog", "tarnwell://a", "tarnwell://b"},
                                                         {"prog"}})
    on_second_instance(shell, args, dir.string());
  // Still the one event from before: these four launches neither announce a link nor replace the
  // current one.
  EXPECT_EQ(names().size(), 1u);
  EXPECT_EQ(current_deep_links(), (std::vector<std::string>{"tarnwell://open?x=1"}));
}

TEST_F(SecondInstance, PageCallsPassThePermissionCheck) {
  EXPECT_TRUE(page_call("plugin:window|show"));
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(page_call("plugin:window|close").error(), "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(page_call("greet", "https://example.org/").error(), "Command greet not allowed by ACL");
  // An unknown plain command passes the check from the application's own page and fails only at
  // the lookup, hence the different message.
  EXPECT_EQ(page_call("no_such_command").error(), "Command no_such_command not found");
}

}  // namespace
}  // namespace tw
