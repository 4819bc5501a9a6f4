#pragma once
// The user's known folders, by the XDG user-dirs rules: the folder named in
// `$XDG_CONFIG_HOME/user-dirs.dirs` (default `~/.config/user-dirs.dirs`), else the usual one under
// the home folder. Another program may put anything at that name: only a regular file of at most
// 64 KiB is read, and a FIFO or a device never blocks the reader; anything else reads as no file.
#include <filesystem>
#include <optional>

namespace tw::platform {

enum class KnownFolder { Downloads, Desktop, Documents };

enum class FolderReading {
  Now,         // reads user-dirs.dirs on the calling thread (a blocking-pool job or a worker)
  AsLastRead,  // never touches the disk (the host's event loop): see known_folder
};

// Nothing when it cannot be resolved (no home folder). As last read, the folder comes from the last
// reading of the current user-dirs.dirs (by any lookup or the start-up), nothing before the first,
// and a fresh reading starts on the blocking pool unless one is under way, so a change to the file
// shows in a later lookup.
std::optional<std::filesystem::path> known_folder(KnownFolder folder, FolderReading reading = FolderReading::Now);

// Reads user-dirs.dirs on the blocking pool unless a reading is under way (at start, so the first
// lookup as last read finds it).
void read_known_folders_in_background();

}  // namespace tw::platform
