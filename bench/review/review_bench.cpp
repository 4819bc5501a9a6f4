// The daily review plan on a real guest database: the offline plan over 20,000 progress rows against
// the due-card query alone, and the online plan (5,000 service cards, 5,000 pending local grades)
// against the same request with nothing to merge.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "api/planner/planner_commands.hpp"
#include "core/globals.hpp"
#include "db/guard.hpp"
#include "db/review_queries.hpp"
#include "db/scope.hpp"
#include "json/json.hpp"
#include "net/tokens.hpp"
#include "support/closed_port.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kOfflineRows = 20'000;
constexpr int kServiceCards = 5'000;

// A guest database in a fresh data root, with `rows` graded cards of 50 modules (every other one
// pending when `pending`).
fs::path open_library(int rows, bool pending) {
  tw::db::reset_db_for_test();
  std::string pattern = (fs::temp_directory_path() / "tw-bench-review-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  tw::set_data_root(root);
  (void)tw::db::open_scope_db(tw::db::kGuestScope);
  auto guard = tw::db::db_guard();
  (void)guard->conn().exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49) "
      "INSERT INTO set_meta (set_id, module_id, kind) SELECT 'set' || i, 'module' || i, 'flashcards' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49) "
      "INSERT INTO modules (id, course_id, title) SELECT 'module' || i, 'course', 'Module ' || i FROM n;");
  (void)guard->conn().exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows - 1) +
      ") INSERT INTO card_progress (card_id, set_id, due_at, repetitions, interval_days, fsrs, pending) "
      "SELECT 'set' || (i % 50) || ':' || i, 'set' || (i % 50), 1700000000000 + (i * 7919) % 100000, 1, 1, "
      "CASE WHEN i % 3 = 0 THEN '{\"due\":' || (1700000000000 + i) || ',\"stability\":2.5}' END, " +
      std::string(pending ? "i % 2" : "0") + " FROM n");
  return root;
}

const tw::CommandDef& review_due() {
  for (const auto& d : tw::api::planner_commands())
    if (d.name == "planner_review_due") return d;
  std::abort();
}

void run_plan(benchmark::State& state) {
  const json args = {{"today", "2024-05-01"}, {"untilMs", 1700000060000}};
  for (auto _ : state) {
    auto plan = review_due().json(tw::Args{"planner_review_due", args});
    if (!plan) state.SkipWithError(plan.error().c_str());
    benchmark::DoNotOptimize(plan);
  }
}

void BM_OfflinePlan20kRows(benchmark::State& state) {
  auto root = open_library(kOfflineRows, false);
  tw::set_api_base_url("http://127.0.0.1:" + std::to_string(tw::test::closed_port()));
  run_plan(state);
  fs::remove_all(root);
}

void ReferenceDueCardQuery(benchmark::State& state) {
  auto root = open_library(kOfflineRows, false);
  for (auto _ : state) benchmark::DoNotOptimize(tw::db::query_due_cards(false));
  fs::remove_all(root);
}

// The service's plan: 5,000 cards of the same ids as the local rows, half of them pending locally.
void serve_plan(tw::test::FakeService& svc) {
  auto cards = json::array();
  for (int i = 0; i < kServiceCards; ++i)
    cards.push_back({{"cardId", "set" + std::to_string(i % 50) + ":" + std::to_string(i)},
                     {"dueAt", 1700000000000 + (i * 104729) % 100000},
                     {"moduleId", "module" + std::to_string(i % 50)}});
  auto topics = json::array();
  for (int m = 0; m < 50; ++m) topics.push_back({{"moduleId", "module" + std::to_string(m)}});
  svc.on("GET", "/planner/review/due", tw::test::Reply::json(200, {{"cards", cards}, {"topics", topics}}));
  tw::set_api_base_url(svc.base_url());
  (void)tw::net::store_access_token("bench");
}

// 10,000 local rows under the service's 5,000 cards: every other one pending, or none.
void time_online_plan(benchmark::State& state, bool pending) {
  tw::test::FakeService svc;
  auto root = open_library(2 * kServiceCards, pending);
  serve_plan(svc);
  run_plan(state);
  fs::remove_all(root);
}

void BM_OnlineMerge5kWith5kPending(benchmark::State& state) { time_online_plan(state, true); }

void ReferenceOnlineNothingPending(benchmark::State& state) { time_online_plan(state, false); }

BENCHMARK(BM_OfflinePlan20kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceDueCardQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnlineMerge5kWith5kPending)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceOnlineNothingPending)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tw::test::use_private_credentials();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tw::db::reset_db_for_test();
  return 0;
}
