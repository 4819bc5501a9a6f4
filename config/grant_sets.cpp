// Which windows, webviews and pages may call the shell's commands. Only the main view's own pages
// get the shell's defaults; remote pages in the import windows may only emit events.
#include "context/app_settings.hpp"

namespace tw {
namespace {

constexpr std::string_view kQuizletPatterns[] = {"https://" TW_QUIZLET_HOST "/*", "https://*." TW_QUIZLET_HOST "/*"};
constexpr std::string_view kWebPatterns[] = {"https://*", "http://*"};

// Resolved in this order: the order of the grants under each command follows it.
constexpr GrantSetRow kGrantSets[] = {
    {"main-view", "", "main", true, {},
     "core:app:default core:event:default core:image:default core:menu:default core:path:default "
     "core:resources:default core:tray:default core:webview:default core:window:default deep-link:default "
     "notification:default opener:default os:default updater:default core:window:allow-set-focus "
     "core:window:allow-show opener:allow-open-url"},
    {"quizlet-import", "quizlet-import", "", true, kQuizletPatterns, "core:event:allow-emit"},
    {"web-import", "web-import", "", true, kWebPatterns, "core:event:allow-emit"},
};

}  // namespace

std::span<const GrantSetRow> built_in_grant_sets() { return kGrantSets; }

}  // namespace tw
