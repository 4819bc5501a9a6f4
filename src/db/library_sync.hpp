#pragma once
// `sync_library`: brings the local mirror up to date with the service and hands it what was recorded
// offline, in five phases: the conditional course snapshot, the pending card grades, the pending quiz
// scores, the delta by cursor, and one local transaction writing the snapshot and the delta.
#include "core/result.hpp"

namespace tw::db {

// True when this run applied a snapshot or a delta. One run at a time: a second caller waits.
Result<bool> run_library_sync();

// Test seam: makes the next run behave like the first of the process (no stored entity tag sent).
void reset_sync_started_for_test();

}  // namespace tw::db
