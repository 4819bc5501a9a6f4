#pragma once
// Small local state under short keys, stored as given (JSON text for most owners, plain text for some).
// Each call takes the connection guard for its one statement: never call these while holding it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::db {

Result<std::optional<std::string>> kv_get(std::string_view key);
Status kv_set(std::string_view key, std::string_view value);
Status kv_delete(std::string_view key);
// kv_set, but only while the database open at `generation` (scope_generation) is still the open one:
// a reply fetched for one user is never stored into the next user's database. Answers whether it
// stored.
Result<bool> kv_set_if_scope(std::string_view key, std::string_view value, std::uint64_t generation);

// Runs a one-parameter query for one text column under the guard: none when there is no row or the
// value is NULL.
Result<std::optional<std::string>> lookup_text(std::string_view sql, std::string_view key);

}  // namespace tw::db
