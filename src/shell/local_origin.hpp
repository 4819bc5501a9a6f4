#pragma once
// What counts as the application's own page on Linux: a page served from the application's own
// address twapp://localhost/ (the embedded assets). Every other page is remote, including documents
// of the file schemes (twfile, twraster: files of the data folder are not app pages), about:blank and
// the development server. Every host decides with this one function.
#include <optional>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::string_view kAppPageScheme = "twapp";
inline constexpr std::string_view kAppPageHost = "localhost";
// The `Origin` the application's pages send with their requests.
inline constexpr std::string_view kAppPageOrigin = "twapp://localhost";
// The start page as the main window loads it.
inline constexpr std::string_view kStartPageUrl = "twapp://localhost/index.html";

bool is_local_origin(std::string_view page_url);

// Who sent a request to one of the program's file schemes, by its `Origin` header: none (a load that
// no page's script can read), the app's own page, or any other page (refused). Only the app's page
// is ever allowed to read an answer, by name: never "*".
enum class RequestOrigin { None, AppPage, Foreign };
RequestOrigin request_origin(const std::optional<std::string>& origin_header);

}  // namespace tw
