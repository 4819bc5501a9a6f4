// Applying a large library delta (10,000 documents, 50,000 card rows) against a bare INSERT loop of the
// same rows in one transaction, on a fresh database with the full schema each iteration.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "db/delta_apply.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tw::db;

// Compares two ways of writing the same generated rows, both run by time_writes, which owns the
// database, the transaction and the clock. It builds the delta once, then for each iteration
// recreates the database with the clock stopped and times the writer and the commit. A writer gets
// an open connection already inside a transaction and must leave the commit to time_writes. Both
// benchmarks use the same database file, so each iteration has to delete what the one before it
// left.
constexpr int kDocuments = 10'000;
constexpr int kCards = 50'000;

LibDelta make_delta() {
  LibDelta d;
  d.cursor = "bench";
  for (int i = 0; i < kDocuments; ++i) {
    LibDoc doc;
    doc.id = "doc-" + std::to_string(i);
    // Documents spread evenly, 50 to a module and two to a material: document 401 goes to module-1
    // and material-200.
    doc.module_id = "module-" + std::to_string(i % 200);
    doc.material_id = "material-" + std::to_string(i / 2);
    doc.filename = "file-" + std::to_string(i) + ".pdf";
    doc.status = "ready";
    doc.size_bytes = 1000 + i;
    doc.page_count = 10;
    doc.created_at = "2025-01-01T00:00:00Z";
    d.documents.push_back(std::move(doc));
  }
  for (int i = 0; i < kCards; ++i) {
    LibCardProgress c;
    c.card_id = "card-" + std::to_string(i);
    c.set_id = "set-" + std::to_string(i % 500);
    c.mastered = i % 3 == 0;
    c.ease_factor = 2.5;
    c.interval_days = i % 30;
    c.repetitions = i % 7;
    c.due_at = 1'700'000'000'000 + i;
    // Set on every card, because the bare loop dereferences fsrs without testing it.
    c.fsrs = nlohmann::json{{"due", 1'700'000'000'000 + i}, {"stability", 3.5}, {"difficulty", 5.0}, {"lapses", 0}};
    d.card_progress.push_back(std::move(c));
  }
  return d;
}

Connection fresh_database(const fs::path& file) {
  // A missing file is no error for remove, so the first run passes too. The -wal and -shm files go
  // as well, since they belong to the deleted database and must not sit beside a new one.
  fs::remove(file);
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  auto conn = Connection::open(file);
  (void)conn->exec("PRAGMA journal_mode = WAL");
  (void)apply_schema(*conn);
  return std::move(*conn);
}

fs::path bench_file() { return fs::temp_directory_path() / "tw-bench-delta.db"; }

// Times `write(conn, delta)` inside one transaction on a fresh database per iteration.
template <class Write>
void time_writes(benchmark::State& state, Write write) {
  LibDelta delta = make_delta();
  for (auto _ : state) {
    state.PauseTiming();
    // Declared before the transaction, so it is destroyed after it. Both go out of scope with the
    // clock running, which adds their cleanup to the measured time of either writer.
    Connection conn = fresh_database(bench_file());
    state.ResumeTiming();
    auto tx = Transaction::begin(conn);
    if (!write(conn, delta) || !tx->commit()) state.SkipWithError("write failed");
  }
  // Counts 60,000 rows per iteration, so the reported rate is rows per second.
  state.SetItemsProcessed(state.iterations() * (kDocuments + kCards));
}

void BM_ApplyLibraryDelta(benchmark::State& state) {
  time_writes(state, [](Connection& conn, const LibDelta& delta) { return apply_library_delta(conn, delta).has_value(); });
}

// The reference: the same rows through plain INSERTs prepared once, in one transaction.
void ReferenceBareInsertLoop(benchmark::State& state) {
  time_writes(state, [](Connection& conn, const LibDelta& delta) {
    auto docs = conn.prepare(
        "INSERT INTO documents (id, module_id, material_id, filename, status, size_bytes, page_count, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const auto& d : delta.documents) {
      // SQLite takes new bindings only on a statement that has been reset since its last step; on
      // the first pass this changes nothing.
      docs->reset();
      (void)docs->bind_all(d.id, d.module_id, d.material_id, d.filename, d.status, d.size_bytes, d.page_count,
                           d.created_at);
      (void)docs->run();
    }
    auto cards = conn.prepare(
        "INSERT INTO card_progress (card_id, set_id, mastered, ease_factor, interval_days, repetitions, due_at, fsrs) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    // Turning the fsrs JSON into text happens inside this loop, so the reference time includes it.
    for (const auto& c : delta.card_progress) {
      cards->reset();
      (void)cards->bind_all(c.card_id, c.set_id, c.mastered, c.ease_factor, c.interval_days, c.repetitions, c.due_at,
                            c.fsrs->dump());
      (void)cards->run();
    }
    return true;
  });
}

BENCHMARK(BM_ApplyLibraryDelta)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceBareInsertLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
