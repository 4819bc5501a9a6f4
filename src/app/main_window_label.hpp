#pragma once
// The label of the main window: the window the application opens with and closes all others with.

namespace tw {

inline constexpr const char* kMainLabel = "main";

}  // namespace tw
