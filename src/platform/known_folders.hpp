#pragma once
// The user's known folders, by the XDG user-dirs rules: the folder named in
// `$XDG_CONFIG_HOME/user-dirs.dirs` (default `~/.config/user-dirs.dirs`), else the usual one under
// the home folder.
#include <filesystem>
#include <optional>

namespace tw::platform {

enum class KnownFolder { Downloads, Desktop, Documents };

// Nothing when it cannot be resolved (no home folder).
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

}  // namespace tw::platform
