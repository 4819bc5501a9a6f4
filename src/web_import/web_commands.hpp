#pragma once
// The web import commands: the child view, the page window, and the three imports.
#include <span>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace tw::web_import {

std::span<const CommandDef> web_import_commands();

// The answer when no window shell is installed (the task cannot be handed over).
inline constexpr const char* kNoWindowShell = "the window event loop is not running";

Result<nlohmann::json> import_web(const Args& args);
Result<nlohmann::json> import_web_webview(const Args& args);
Result<nlohmann::json> import_quizlet_webview(const Args& args);
Result<nlohmann::json> open_web_page(const Args& args);

// The reader window's initialization script: the wrapped Readability source, then the page script.
std::string reader_script(std::string_view readability_js);
// "| Quizlet" suffixes removed from a trimmed page title.
std::string clean_quizlet_title(std::string_view title);

}  // namespace tw::web_import
