#pragma once
// Writing one library delta into the local tables, inside the sync's transaction: never begins,
// commits or rolls back by itself.
#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "db/sync_records.hpp"

namespace tw::db {

// Full reset or tombstones, modules, documents, generated sets, material-notes markers, card progress,
// quiz scores, then the cursor. The first failing statement (tombstone deletions aside) ends it.
Status apply_library_delta(Connection& tx, const LibDelta& delta);

// Keeps the higher score and the later attempt time; an empty set id is skipped.
Status merge_server_quiz_score(Connection& tx, const LibQuizScore& score);

}  // namespace tw::db
