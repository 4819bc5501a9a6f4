#include "db/quiz_push.hpp"

#include <mutex>
#include <vector>

#include "core/poison.hpp"
#include "core/runtime.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"

namespace tw::db {
namespace {

struct PendingScore {
  std::string set_id, module_id;
  std::int64_t best_pct = 0, attempted_at = 0;
};

PoisonableMutex& quiz_push_lock() {
  static auto* lock = new PoisonableMutex;  // never destroyed: a background push may outlive main
  return *lock;
}

// Up to 500 pending rows; unreadable rows are skipped and a failing step ends the batch early.
std::vector<PendingScore> read_batch() {
  std::vector<PendingScore> batch;
  auto guard = db_guard();
  if (!guard) return batch;
  auto stmt = guard->conn().prepare(
      "SELECT set_id, module_id, best_pct, COALESCE(CAST(strftime('%s', taken_at) AS INTEGER), 0) * 1000\n"
      "  FROM quiz_scores WHERE pending = 1 LIMIT 500");
  if (!stmt) return batch;
  for (auto row = stmt->step(); row && *row; row = stmt->step()) {
    PendingScore s;
    if (stmt->read(s.set_id, s.module_id, s.best_pct, s.attempted_at)) batch.push_back(std::move(s));
  }
  return batch;
}

nlohmann::json push_body(const std::vector<PendingScore>& batch) {
  nlohmann::json scores = nlohmann::json::array();
  for (const auto& s : batch)
    scores.push_back(
        {{"attemptedAt", s.attempted_at}, {"bestPct", s.best_pct}, {"moduleId", s.module_id}, {"setId", s.set_id}});
  return {{"scores", std::move(scores)}};
}

}  // namespace

void push_pending_quiz_scores() {
  auto& lock = quiz_push_lock();
  std::unique_lock held(lock.raw(), std::try_to_lock);
  if (!held.owns_lock() || lock.poisoned()) return;
  // A push that fails abnormally leaves the lock broken: later pushes return at once.
  struct PoisonOnUnwind {
    PoisonableMutex& lock;
    int exceptions;
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > exceptions) lock.poison();
    }
  } poison_on_unwind{lock, std::uncaught_exceptions()};

  auto batch = read_batch();
  if (batch.empty()) return;
  nlohmann::json body = push_body(batch);
  auto answer = net::api_send("POST", "/quiz-scores", &body, true);
  if (!answer || !net::check_api_response(answer->status, answer->body)) return;

  auto guard = db_guard();
  if (!guard) return;
  // A score raised while the request was under way stays pending for the next push.
  for (const auto& s : batch)
    (void)guard->conn().execute("UPDATE quiz_scores SET pending = 0 WHERE set_id = ?1 AND best_pct <= ?2", s.set_id,
                                s.best_pct);
}

void start_quiz_score_push() {
  spawn_blocking([] { push_pending_quiz_scores(); });
}

}  // namespace tw::db
