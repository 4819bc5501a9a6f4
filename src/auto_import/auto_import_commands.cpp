/*
 * Holds the table that ties each auto-import command name to its handler, and hands it out as a
 * span. The handlers themselves are declared in command_handlers.hpp.
 */
#include "auto_import/auto_import_commands.hpp"

#include "auto_import/command_handlers.hpp"

namespace tw::auto_import {
namespace {

// An entry sets exactly one handler member, matching the handler's return type: .text for
// Result<JsonText>, .json for Result<nlohmann::json>. The folder picker, the scan, the matching
// and the syllabus parsing are Async; the other entries are Sync.
constexpr CommandDef kAutoImportCommands[] = {
    {.name = "auto_import_folders", .mode = Mode::Sync, .text = handlers::folders},
    {.name = "auto_import_remove_folder", .mode = Mode::Sync, .json = handlers::remove_folder},
    {.name = "auto_import_sandboxed", .mode = Mode::Sync, .json = handlers::sandboxed},
    {.name = "auto_import_pick_folder", .mode = Mode::Async, .text = handlers::pick_folder},
    {.name = "auto_import_scan", .mode = Mode::Async, .text = handlers::scan},
    {.name = "auto_import_match", .mode = Mode::Async, .text = handlers::match},
    {.name = "auto_import_forget", .mode = Mode::Sync, .json = handlers::forget},
    {.name = "auto_import_found_add", .mode = Mode::Sync, .json = handlers::found_add},
    {.name = "auto_import_upload", .mode = Mode::Sync, .json = handlers::upload},
    {.name = "auto_import_uploading", .mode = Mode::Sync, .json = handlers::uploading},
    {.name = "auto_import_hold", .mode = Mode::Sync, .json = handlers::hold},
    {.name = "auto_import_held_count", .mode = Mode::Sync, .json = handlers::held_count},
    {.name = "auto_import_upload_held", .mode = Mode::Sync, .json = handlers::upload_held},
    {.name = "auto_import_watch_get", .mode = Mode::Sync, .text = handlers::watch_get},
    {.name = "auto_import_watch_set", .mode = Mode::Sync, .text = handlers::watch_set},
    {.name = "auto_import_watch_resume", .mode = Mode::Sync, .text = handlers::watch_resume},
    {.name = "auto_import_parse_syllabus", .mode = Mode::Async, .json = handlers::parse_syllabus},
};

}  // namespace

// The span points into the constant table, which has static storage, so it stays valid for the
// whole run.
std::span<const CommandDef> auto_import_commands() { return kAutoImportCommands; }

}  // namespace tw::auto_import
