/*
 * Wraps SQLite's C handles in owning C++ types and turns its result codes into Result and Status
 * values. A Connection prepares a Statement, which is bound, stepped and then read column by
 * column on the current row. Nearly all failure text comes from message_of or invalid_type. A
 * Transaction keeps a pointer to its Connection, so that object must stay in place and outlive it.
 */
#include "db/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/unicode.hpp"

namespace tw::db {
namespace {

// The connection's own message is used only while its current error code still equals rc; a later
// call may have replaced it, and then the general text for rc is returned. A null db also takes
// that path.
std::string message_of(sqlite3* db, int rc) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  if (m && *m && sqlite3_errcode(db) == rc) return m;
  return sqlite3_errstr(rc);
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close.
    std::string text = message_of(db, rc);
    // SQLite usually hands back a handle even when opening fails, and it must still be closed;
    // closing null does nothing.
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  // Codes stay in their primary form, so a busy recovery arrives as 5 (SQLITE_BUSY), not as 261.
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The v2 close waits for outstanding prepared statements, so one that outlives its connection
    // can still be finalized.
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs zero-terminated text, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string out = err ? err : sqlite3_errstr(rc);
  // SQLite allocated err, so it is released here, after the copy; freeing null does nothing.
  sqlite3_free(err);
  return fail(std::move(out));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled, since no tail pointer is asked for.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(message_of(db_, rc));
  // Blank or comment-only SQL compiles without error to a null statement.
  if (!stmt) return fail("empty statement");
  return Statement(db_, stmt);
}

Status Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return fail(message_of(db_, rc));
  return {};
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return fail(message_of(db_, rc));
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after the call. A view
  // with a null data pointer binds NULL, not empty text.
  return check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, std::int64_t value) { return check(sqlite3_bind_int64(stmt_, index, value)); }

Status Statement::bind(int index, double value) { return check(sqlite3_bind_double(stmt_, index, value)); }

Status Statement::bind(int index, Null) { return check(sqlite3_bind_null(stmt_, index)); }

void Statement::reset() {
  // The reset comes first because SQLite refuses new bindings on a running statement. Its return
  // code only repeats the last step's failure.
  sqlite3_reset(stmt_);
  // A parameter that is not bound again reads as NULL instead of keeping its old value.
  sqlite3_clear_bindings(stmt_);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(message_of(db_, rc));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
  }
}

Status Statement::step_row() {
  auto row = step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail("Query returned no rows");
  return {};
}

std::string Statement::invalid_type(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(stmt_, column)),
                     column, name ? name : "");
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<std::optional<std::string>> Statement::opt_text(int column) const {
  // The type is taken before the value, because a converting read can make the reported type
  // meaningless.
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) return fail(invalid_type(column));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The explicit length keeps zero bytes inside the text; it is asked for after
  // sqlite3_column_text, so it counts UTF-8 bytes.
  std::string value(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!is_valid_utf8(value))
    return fail(fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence", column));
  return value;
}

Result<std::string> Statement::text(int column) const {
  if (is_null(column)) return fail(invalid_type(column));
  auto v = opt_text(column);
  if (!v) return fail(std::move(v.error()));
  // NULL was refused above, so the inner optional holds a value here.
  return std::move(**v);
}

Result<std::optional<std::int64_t>> Statement::opt_i64(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER) return fail(invalid_type(column));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::int64_t> Statement::i64(int column) const {
  if (is_null(column)) return fail(invalid_type(column));
  auto v = opt_i64(column);
  if (!v) return fail(std::move(v.error()));
  return **v;
}

Result<std::optional<double>> Statement::opt_f64(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::nullopt;
  // An integer 3 reads as 3.0.
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return fail(invalid_type(column));
  return sqlite3_column_double(stmt_, column);
}

Result<double> Statement::f64(int column) const {
  if (is_null(column)) return fail(invalid_type(column));
  auto v = opt_f64(column);
  if (!v) return fail(std::move(v.error()));
  return **v;
}

Result<Transaction> Transaction::begin(Connection& conn, Begin mode) {
  // Deferred takes no lock until a statement needs one; Immediate claims the write lock now, so
  // contention shows up here.
  if (auto r = conn.exec(mode == Begin::Deferred ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE"); !r)
    return fail(std::move(r.error()));
  return Transaction(conn);
}

Transaction::~Transaction() {
  // conn_ is null after a successful commit or a move, so nothing is rolled back then. A
  // destructor cannot report the result, so it is dropped.
  if (conn_) (void)conn_->exec("ROLLBACK");
}

// Call it at most once with success: afterwards conn_ is null, and neither commit nor connection
// may be used.
Status Transaction::commit() {
  auto r = conn_->exec("COMMIT");
  // A failed commit may leave the transaction open; the destructor then rolls it back.
  if (r) conn_ = nullptr;
  return r;
}

}  // namespace tw::db
