#pragma once
#include <span>

#include "core/command.hpp"

namespace tw {

// greet, init_api, web_view_supported, speech_capture_supported, auto_import_open_privacy_settings.
std::span<const CommandDef> builtin_commands();

}  // namespace tw
