#pragma once
// Where the main web view may go: its main frame and every subframe stay on the application's own
// pages; a web link the user follows opens in the browser instead; everything else is refused.
#include <string_view>

namespace tw {

enum class NavigationVerdict { Allow, OpenOutside, Refuse };

// `new_window`: the navigation asks for a window of its own (a link target, window.open).
// `followed_by_user`: a link click or new window that a user gesture started.
NavigationVerdict judge_main_view_navigation(std::string_view uri, bool new_window, bool followed_by_user);

}  // namespace tw
