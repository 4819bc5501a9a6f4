#pragma once
// A thin owner of SQLite handles: a connection, prepared statements with numbered parameters (?N),
// typed column reads with the program's error texts, and transactions that roll back unless committed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "core/unicode.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tw::db {

class Statement;

class Connection {
 public:
  // Opens the file read-write, creating it when missing.
  static Result<Connection> open(const std::filesystem::path& file);

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements without parameters.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  Status set_busy_timeout(int ms);
  // The library's message for the last failure on this connection.
  std::string last_error() const;

  // Prepares `sql` and binds `args` to ?1, ?2, …
  template <class... A>
  Result<Statement> query(std::string_view sql, const A&... args);
  // The same, run to the end.
  template <class... A>
  Status execute(std::string_view sql, const A&... args);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// The bindable values: text, integers, reals, NULL and optionals of these.
struct Null {};

class Statement {
 public:
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Status bind(int index, double value);
  Status bind(int index, Null);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, Null{});
  }
  template <class... A>
  Status bind_all(const A&... args) {
    int index = 0;
    Status out;
    ((out = out ? bind(++index, args) : out), ...);
    return out;
  }

  // Makes the statement ready to run again with new bindings.
  void reset();

  // Advances to the next row: true when a row is there, false at the end.
  Result<bool> step();
  // Steps until the statement is done (for statements that return no rows of interest).
  Status run();
  // Steps once and fails with "Query returned no rows" when there is none.
  Status step_row();

  // Typed reads: the stored type must match; optional forms also take NULL.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> opt_text(int column) const;
  Result<std::int64_t> i64(int column) const;
  Result<std::optional<std::int64_t>> opt_i64(int column) const;
  // Integers are converted; text and blobs are refused.
  Result<double> f64(int column) const;
  Result<std::optional<double>> opt_f64(int column) const;
  bool is_null(int column) const;
  int column_count() const;

  // Reads columns 0, 1, … into `out…` by their types (std::string, std::int64_t, double and optionals).
  template <class... T>
  Status read(T&... out) const {
    int column = 0;
    Status r;
    ((r = r ? read_into(column++, out) : r), ...);
    return r;
  }

  // Calls `each()` on every remaining row; the first error of a step or of `each` ends the walk.
  template <class F>
  Status for_each_row(F each) {
    for (;;) {
      auto row = step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) return {};
      if (Status r = each(); !r) return r;
    }
  }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  template <class T>
  static Status assign(Result<T> value, T& out) {
    if (!value) return fail(std::move(value.error()));
    out = std::move(*value);
    return {};
  }
  Status read_into(int c, std::string& out) const { return assign(text(c), out); }
  Status read_into(int c, std::optional<std::string>& out) const {
    return assign(opt_text(c), out);
  }
  Status read_into(int c, std::int64_t& out) const { return assign(i64(c), out); }
  Status read_into(int c, std::optional<std::int64_t>& out) const {
    return assign(opt_i64(c), out);
  }
  Status read_into(int c, double& out) const { return assign(f64(c), out); }
  Status read_into(int c, std::optional<double>& out) const { return assign(opt_f64(c), out); }
  std::string invalid_type(int column) const;
  Status check(int rc) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

enum class Begin { Deferred, Immediate };

// An open transaction; rolled back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, Begin mode = Begin::Deferred);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();
  Connection& connection() { return *conn_; }

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

template <class... A>
Result<Statement> Connection::query(std::string_view sql, const A&... args) {
  auto stmt = prepare(sql);
  if (!stmt) return stmt;
  if (auto b = stmt->bind_all(args...); !b) return fail(std::move(b.error()));
  return stmt;
}

template <class... A>
Status Connection::execute(std::string_view sql, const A&... args) {
  auto stmt = query(sql, args...);
  if (!stmt) return fail(std::move(stmt.error()));
  return stmt->run();
}

using tw::is_valid_utf8;

}  // namespace tw::db
