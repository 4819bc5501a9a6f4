#pragma once
// Names that auto-import passes over without touching the file: temporary downloads, lock files
// and personal paperwork; folders a walk never enters.
#include <filesystem>
#include <string_view>

namespace tw::auto_import {

// Hidden names, Office lock files ("~$") and unfinished downloads or temporary files.
bool is_temp_download(std::string_view name);
// A name holding one of the paperwork words or phrases as whole words ("Invoice 2023.pdf").
bool is_junk_name(std::string_view name);
// Hidden, system, program, library, package, build and virtual-environment folders, by name alone.
bool is_skipped_dir_name(std::string_view name);
// Whether the folder holds a source-project marker (".git", "package.json", ...), links followed.
bool is_project_dir(const std::filesystem::path& folder);

}  // namespace tw::auto_import
