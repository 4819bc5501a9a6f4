#pragma once
// User scopes: one folder per user under `users` in the data root, holding that user's database and
// files. At most one scope is open; `_guest` while nobody is signed in. `current-scope` remembers the
// last user's scope across starts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::db {

inline constexpr const char* kGuestScope = "_guest";

// First 22 base64url characters of SHA-256("tarnwell:scope:" + trimmed, lower-cased e-mail).
std::string scope_id_for_email(std::string_view email);

// Opens users/<scope>/tarnwell.db (created when missing), brings it to the current schema and installs
// it as the process's connection; then sets the files folder and the current scope.
Status open_scope_db(const std::string& scope);

// Makes the e-mail's scope the open one unless it already is, and records it in `current-scope`.
// When the open fails, the previous user's database is closed too, so no command serves one user's
// data under another user's session, and `current-scope` names the new user.
Status switch_user_scope(std::string_view email);

// Writes `current-scope` (22 characters, no line end), or removes it for none. Failures are ignored.
void write_current_scope(const std::optional<std::string>& scope);

// The scope `current-scope` names, or `_guest` when it is missing, unreadable, empty or not made only
// of ASCII letters, digits, "-" and "_".
std::string read_current_scope();

// The start-up step: opens the scope `current-scope` names; a failure is reported on standard error
// as "[db] init failed: " and the program goes on without a database.
void open_start_scope();

// The open scope's `files` folder, and the scope id of the open database.
std::optional<std::filesystem::path> files_dir();
std::optional<std::string> current_scope();

// Clears the open database, `FILES_DIR` and `CURRENT_SCOPE`; the scope lock must be held.
void close_scope_locked();
// open_scope_db for callers that hold the scope lock already.
Status open_scope_db_locked(const std::string& scope);

}  // namespace tw::db
