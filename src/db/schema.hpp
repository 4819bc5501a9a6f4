#pragma once
// The local database's tables and indices, and the steps that bring a database of any earlier shape to
// the current one. There is no version number: every open runs every step; steps that already took
// effect fail harmlessly or are marked in `kv`.
#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tw::db {

// Only a failure of the table/index batch is returned; every later step ignores its own failure.
Status apply_schema(Connection& conn);

}  // namespace tw::db
