#pragma once
// The term commands that keep `terms.list` in step with the service.
#include <nlohmann/json_fwd.hpp>

#include "api/kit/row.hpp"
#include "core/args.hpp"
#include "core/result.hpp"

namespace tw::api::courses {

// GET /terms: the reply's `terms` is stored whole and answered alone; on any failure the stored list
// with local course counts is answered when it holds a term, else the failure.
Result<nlohmann::json> list_terms(const Args& args);

// DELETE /terms/{id}?mode=…: after the service accepted (or answered 404), the term leaves the stored
// list and its local courses are deleted ("everything") or detached.
Result<nlohmann::json> delete_term(const Args& args);

// After hook of the term changes: the service's term object replaces the stored entry of the same id
// text, or is appended. Local failures are dropped; the reply passes unchanged.
Result<nlohmann::json> upsert_cached_term(const RowArgs& args, nlohmann::json reply);

}  // namespace tw::api::courses
