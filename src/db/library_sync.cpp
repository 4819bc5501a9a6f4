#include "db/library_sync.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <variant>

#include "core/encoding.hpp"
#include "db/card_sync.hpp"
#include "db/delta_apply.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "db/quiz_push.hpp"
#include "db/sync_records.hpp"
#include "db/terms.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"

namespace tw::db {
namespace {

constexpr const char* kEtagKey = "etag./onboarding/sync";
constexpr const char* kUpsertKv =
    "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

std::atomic<bool>& sync_started() {
  static auto* started = new std::atomic<bool>(false);
  return *started;
}

std::mutex& sync_lock() {
  static auto* lock = new std::mutex;  // never destroyed: a sync may still run while the process exits
  return *lock;
}

// One GET of the sync with only `Content-Type` and the bearer token (and the entity tag when given);
// a 401 refreshes the session once and repeats the request with the new token.
net::Transport<net::HttpResponse> sync_get(const std::string& url, const std::optional<std::string>& etag) {
  // The bearer token goes only where the request layer would send it.
  if (auto secure = net::check_secure_url(url); !secure)
    return std::unexpected(net::TransportError{net::TransportError::Kind::Other, secure.error()});
  auto send = [&] {
    net::HttpRequest request{"GET", url, {{"Content-Type", "application/json"}}, std::nullopt, std::nullopt};
    if (auto token = net::access_token()) request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (etag) request.headers.emplace_back("If-None-Match", *etag);
    return net::http_client().send(request);
  };
  auto response = send();
  if (response && response->status() == 401 && net::refresh_session()) return send();
  return response;
}

std::string body_or_empty(net::HttpResponse& response) {
  auto body = response.read_body();
  return body ? std::move(*body) : std::string();
}

// Visible ASCII and tab only; anything else counts as no tag.
std::optional<std::string> usable_etag(const net::HttpResponse& response) {
  auto tag = response.header("etag");
  if (!tag) return std::nullopt;
  for (unsigned char c : *tag)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  return tag;
}

struct FetchedSnapshot {
  Snapshot snapshot;
  std::optional<std::string> etag;
};

// Phase 1: none when the service answers 304.
Result<std::optional<FetchedSnapshot>> fetch_snapshot() {
  std::optional<std::string> etag;
  if (sync_started().exchange(true)) {
    if (auto stored = kv_get(kEtagKey); stored && *stored) etag = **stored;
  }
  auto base = net::api_base_url();
  if (!base) return fail(std::move(base.error()));
  auto response = sync_get(*base + "/onboarding/sync", etag);
  if (!response) return fail(net::network_error_text(response.error()));
  if (response->status() == 304) return std::nullopt;
  auto tag = usable_etag(*response);
  std::string body = body_or_empty(*response);
  if (auto checked = net::check_api_response(response->status(), body); !checked)
    return fail(std::move(checked.error()));
  auto snapshot = read_snapshot(body);
  if (!snapshot) return fail(std::move(snapshot.error()));
  return FetchedSnapshot{std::move(*snapshot), std::move(tag)};
}

struct PendingGrade {
  std::string card_id;
  CardProgressValues values;
};

// Phase 2: every pending grade is posted on its own; a failure leaves that card pending.
void push_pending_grades() {
  std::vector<PendingGrade> grades;
  {
    auto guard = db_guard();
    if (!guard) return;
    auto stmt = guard->conn().prepare(
        "SELECT card_id, set_id, mastered, ease_factor, interval_days, repetitions, due_at, fsrs FROM card_progress "
        "WHERE pending = 1");
    if (!stmt) return;
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
      PendingGrade g;
      auto& v = g.values;
      if (stmt->read(g.card_id, v.set_id, v.mastered, v.ease_factor, v.interval_days, v.repetitions, v.due_at, v.fsrs))
        grades.push_back(std::move(g));
    }
  }
  for (const auto& g : grades) {
    const auto& v = g.values;
    nlohmann::json body = card_grade_payload(v.set_id, v.mastered != 0, v.ease_factor, v.interval_days, v.repetitions,
                                             v.due_at, json_column_value(v.fsrs));
    post_card_grade(g.card_id, body, v);
  }
}

struct Unchanged {};
struct Gone {};
using DeltaFetch = std::variant<Unchanged, Gone, LibDelta>;

Result<DeltaFetch> fetch_library_delta(const std::string& path) {
  auto base = net::api_base_url();
  if (!base) return fail(std::move(base.error()));
  auto response = sync_get(*base + path, std::nullopt);
  if (!response) return fail(std::move(response.error().description));
  if (response->status() == 304) return DeltaFetch(Unchanged{});
  if (response->status() == 410) return DeltaFetch(Gone{});
  std::string body = body_or_empty(*response);
  if (auto checked = net::check_api_response(response->status(), body); !checked)
    return fail(std::move(checked.error()));
  auto delta = read_delta(body);
  if (!delta) return fail(std::move(delta.error()));
  return DeltaFetch(std::move(*delta));
}

// Phase 4: a cursor the service no longer knows leads to one full request from 0.
Result<std::optional<LibDelta>> fetch_delta() {
  std::string cursor = "0";
  if (auto stored = kv_get("sync.cursor"); stored && *stored) cursor = **stored;
  auto fetched = fetch_library_delta("/sync/delta?since=" + percent_encode(cursor));
  if (!fetched) return fail(std::move(fetched.error()));
  if (std::holds_alternative<Gone>(*fetched)) {
    fetched = fetch_library_delta("/sync/delta?since=0");
    if (!fetched) return fail(std::move(fetched.error()));
  }
  if (auto* delta = std::get_if<LibDelta>(&*fetched)) return std::move(*delta);
  return std::nullopt;
}

bool is_service_course_id(const std::string& id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<std::string> compact(const std::optional<nlohmann::json>& value) {
  if (!value) return std::nullopt;
  return value->dump();
}

// Courses the service no longer lists go (only ids it made: all digits); the rest are written whole.
Status write_snapshot(Connection& tx, const FetchedSnapshot& fetched) {
  const Snapshot& snap = fetched.snapshot;
  std::set<std::string> listed;
  for (const auto& c : snap.courses) listed.insert(c.id);
  std::vector<std::string> stale;
  if (auto stmt = tx.prepare("SELECT id FROM courses")) {
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
      std::string id;
      if (stmt->read(id) && is_service_course_id(id) && !listed.contains(id)) stale.push_back(std::move(id));
    }
  }
  for (const auto& id : stale)
    if (auto r = tx.execute("DELETE FROM courses WHERE id = ?1", id); !r) return r;
  std::int64_t position = 0;
  for (const auto& c : snap.courses) {
    auto r = tx.execute(
        "INSERT OR REPLACE INTO courses (id, code, title, description, credits, term, year, meetings, assessments, "
        "grade, instructors, position, term_id, exam_date, color) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13, ?14, ?15)",
        c.id, c.code, c.title, c.description, c.credits, c.term, c.year, compact(c.meetings), compact(c.assessments),
        c.grade, compact(c.instructors), position++, c.term_id, c.exam_date, c.color);
    if (!r) return r;
  }
  if (snap.terms) {
    if (auto r = tx.execute(kUpsertKv, "terms.list", terms_list_text(*snap.terms)); !r) return r;
  }
  // The tag goes with the courses it describes: a run that fails before this commit stores neither.
  if (fetched.etag) return tx.execute(kUpsertKv, kEtagKey, *fetched.etag);
  return {};
}

// Phase 5: the snapshot and the delta in one transaction, all or nothing.
Status write_locally(const std::optional<FetchedSnapshot>& snapshot, const std::optional<LibDelta>& delta) {
  // The snapshot may rewrite `terms.list`: no term command's read-change-write may straddle it.
  std::lock_guard terms_lock(terms_list_lock());
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  Connection& conn = guard->conn();
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(std::move(tx.error()));
  if (snapshot)
    if (auto r = write_snapshot(conn, *snapshot); !r) return r;
  if (delta)
    if (auto r = apply_library_delta(conn, *delta); !r) return r;
  return tx->commit();
}

}  // namespace

Result<bool> run_library_sync() {
  std::lock_guard one_at_a_time(sync_lock());
  auto snapshot = fetch_snapshot();
  if (!snapshot) return fail(std::move(snapshot.error()));
  push_pending_grades();
  push_pending_quiz_scores();
  auto delta = fetch_delta();
  if (!delta) return fail(std::move(delta.error()));
  if (!*snapshot && !*delta) return false;
  if (auto r = write_locally(*snapshot, *delta); !r) return fail(std::move(r.error()));
  return true;
}

void reset_sync_started_for_test() { sync_started().store(false); }

}  // namespace tw::db
