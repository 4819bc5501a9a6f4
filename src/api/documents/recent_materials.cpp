/*
 * Asks the service for one page of recent materials and uses the database as a fallback for the
 * first page. A good page at offset 0 is written to the store on its way to the caller; a failed
 * request at offset 0 reads it back. Pages at other offsets bypass the store in both directions.
 */
#include "api/documents/recent_materials.hpp"

#include <chrono>
#include <cstdio>

#include "api/kit/row.hpp"
#include "core/json_read.hpp"
#include "core/wire_json.hpp"
#include "db/caches.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::documents {
namespace {

constexpr api::Row kRecentArgs{.name = "recent_materials", .args = {api::u32("limit"), api::u32("offset")}};

std::int64_t seconds_since_epoch() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 rather than a negative time.
  return now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

// A page that arrives after the user changed is not stored in the next user's database.
void store_first_page(const nlohmann::json& page, std::uint64_t generation) {
  auto stored = db::recent_materials_store_if_scope(wire_json(page), seconds_since_epoch(), generation);
  if (!stored) std::fprintf(stderr, "[materials] cache write failed: %s\n", stored.error().c_str());
}

// A read error, an absent payload and text that does not parse all end as nullopt, so the caller
// then reports the request's own error and not the cache's.
std::optional<nlohmann::json> stored_first_page() {
  auto payload = db::recent_materials_payload();
  if (!payload || !*payload) return std::nullopt;
  auto page = json::parse(**payload);
  if (!page) return std::nullopt;
  return std::move(*page);
}

}  // namespace

Result<nlohmann::json> recent_materials(const Args& args) {
  auto values = api::read_row_args(kRecentArgs, args);
  if (!values) return fail(std::move(values.error()));
  const api::RowArgs in(args, *values);
  const auto offset = in.integer("offset");
  // Read before the request: taken afterwards, it would already be the next user's generation, and
  // the store could not tell that the page belongs to someone else.
  const auto generation = db::scope_generation();
  auto page = net::api_request_json(
      "GET", "/materials/recent?limit=" + std::to_string(in.integer("limit")) + "&offset=" + std::to_string(offset),
      nullptr, true);
  if (page) {
    if (offset == 0) store_first_page(*page, generation);
    return page;
  }
  if (offset != 0) return page;
  if (auto stored = stored_first_page()) return std::move(*stored);
  return page;
}

}  // namespace tw::documents
