#pragma once
// Sign-out and account deletion forget every user's local data and go back to an empty guest scope.
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/result.hpp"

namespace tw::db {

// Stops the folder watcher, closes the database, deletes every scope folder and the earlier layout's
// root database and files, removes `current-scope` and opens a fresh `_guest` scope. The result is that
// final open's, or "db lock poisoned" (then nothing is touched).
Status purge_user_scope();

// Installed by auto-import: stops its folder watcher before the purge deletes anything.
void set_folder_watcher_stopper(void (*stop)());

// Test seam: replaces the recursive deletion the purge uses (answers the error of the deletion).
using PathRemover = std::function<std::error_code(const std::filesystem::path&)>;
void set_purge_remover_for_test(PathRemover remover);

}  // namespace tw::db
