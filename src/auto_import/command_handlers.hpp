#pragma once
// The handlers of the auto-import commands, by topic; auto_import_commands() lists them.
#include <nlohmann/json_fwd.hpp>

#include "core/command.hpp"
#include "core/host.hpp"

namespace tw::auto_import::handlers {

// Folders offered for scanning and watching.
Result<JsonText> folders(const Args& args);
Result<nlohmann::json> remove_folder(const Args& args);
Result<nlohmann::json> sandboxed(const Args& args);
Result<JsonText> pick_folder(const Args& args);

// The folder scan and what is done with its files.
Result<JsonText> scan(const Args& args);
Result<JsonText> match(const Args& args);
Result<nlohmann::json> parse_syllabus(const Args& args);

// Held files.
Result<nlohmann::json> hold(const Args& args);
Result<nlohmann::json> held_count(const Args& args);
Result<nlohmann::json> upload_held(const Args& args);

// Imports.
Result<nlohmann::json> forget(const Args& args);
Result<nlohmann::json> found_add(const Args& args);
Result<nlohmann::json> upload(const Args& args);
Result<nlohmann::json> uploading(const Args& args);

// Watching.
Result<JsonText> watch_get(const Args& args);
Result<JsonText> watch_set(const Args& args);
Result<JsonText> watch_resume(const Args& args);

// The installed host, which outlives the work the commands start; an error text without one.
Result<Host*> command_host();

}  // namespace tw::auto_import::handlers
