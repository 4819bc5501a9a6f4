/*
 * Checks how the main view judges a navigation from three inputs: the address, whether it asks for
 * a new window and whether the user caused it. One table holds the rules, and the function is
 * called once for each row.
 */
#include "shell/navigation_rules.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(NavigationRules, TheMainViewStaysOnTheAppsOwnPages) {
  using V = NavigationVerdict;
  // The app's own pages are allowed only in the same window, whoever asks. For web addresses the
  // user flag decides and the new-window flag changes nothing. Other schemes are refused even when
  // the user follows them.
  struct Case {
    const char* uri;
    bool new_window;
    bool by_user;
    V verdict;
  } cases[] = {
      {"twapp://localhost/index.html", false, false, V::Allow},
      {"twapp://localhost/frame.html#x", false, true, V::Allow},
      {"about:blank", false, false, V::Allow},
      {"about:srcdoc", false, false, V::Allow},
      // A web link the user follows goes to the browser; the same address by script goes nowhere.
      {"https://example.com/article", false, true, V::OpenOutside},
      {"http://127.0.0.1:8080/", false, true, V::OpenOutside},
      {"https://example.com/article", true, true, V::OpenOutside},
      {"https://example.com/article", false, false, V::Refuse},
      {"http://127.0.0.1:8080/", true, false, V::Refuse},
      // Not the app's pages, whoever asks.
      {"twapp://localhost/index.html", true, true, V::Refuse},
      {"twapp://elsewhere/index.html", false, true, V::Refuse},
      {"twfile://localhost/home/u/notes.svg", false, true, V::Refuse},
      {"twraster://localhost/1/2", false, false, V::Refuse},
      {"nosuch:x", false, false, V::Refuse},
      {"file:///etc/passwd", false, true, V::Refuse},
      {"data:text/html,<p>x</p>", false, true, V::Refuse},
      {"blob:twapp://localhost/0d5c", false, false, V::Refuse},
      {"about:blank", true, true, V::Refuse},
      {"ftp://example.com/", false, true, V::Refuse},
      {"", false, true, V::Refuse},
  };
  // Several rows share an address and differ only in the flags, so the message prints both.
  for (const auto& c : cases)
    EXPECT_EQ(judge_main_view_navigation(c.uri, c.new_window, c.by_user), c.verdict)
        << c.uri << " new window " << c.new_window << " by user " << c.by_user;
}

}  // namespace
}  // namespace tw
