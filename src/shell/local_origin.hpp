#pragma once
// What counts as the application's own page on Linux: a page served from the application's own
// address twapp://localhost/ (the embedded assets) or through one of the program's custom schemes
// (twapp, twfile, twraster). Every other page, including about:blank and the development server, is
// remote. Every host decides with this one function.
#include <string_view>

namespace tw {

inline constexpr std::string_view kAppPageScheme = "twapp";
inline constexpr std::string_view kAppPageHost = "localhost";
// The start page as the main window loads it.
inline constexpr std::string_view kStartPageUrl = "twapp://localhost/index.html";

bool is_local_origin(std::string_view page_url);

}  // namespace tw
