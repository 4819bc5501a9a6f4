#include "db/scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <iostream>
#include <system_error>

#include "core/encoding.hpp"
#include "core/globals.hpp"
#include "core/unicode.hpp"
#include "core/whole_file.hpp"
#include "db/db_slot.hpp"
#include "db/schema.hpp"
#include "platform/replace_file.hpp"

namespace tw::db {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDbFile = "tarnwell.db";
constexpr const char* kCurrentScopeFile = "current-scope";

// An earlier layout kept one database and files folder at the root; the first user scope opened
// without a database of its own takes them over. The guest scope never does.
void adopt_root_database(const fs::path& root, const fs::path& scope_dir) {
  std::error_code ec;
  if (fs::exists(scope_dir / kDbFile, ec) || !fs::exists(root / kDbFile, ec)) return;
  for (const char* name : {"tarnwell.db", "tarnwell.db-wal", "tarnwell.db-shm", "files"}) {
    if (fs::exists(root / name, ec)) fs::rename(root / name, scope_dir / name, ec);
  }
}

// The database, its journal files (made later with the database's mode) and the scope's files are the
// user's alone, whatever an older build or the umask left them. A link at a name is never followed.
void make_private(const fs::path& path, mode_t mode) { (void)::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW); }

bool is_scope_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string scope_id_for_email(std::string_view email) {
  std::string normalised = lower_full(trim_white_space(email));
  auto digest = sha256("tarnwell:scope:" + normalised);
  return base64url_nopad(digest).substr(0, 22);
}

Status open_scope_db_locked(const std::string& scope) {
  auto root = data_root();
  if (!root) return fail(std::move(root.error()));
  fs::path scope_dir = *root / "users" / scope;
  std::error_code ec;
  fs::create_directories(scope_dir, ec);
  if (ec) return fail(ec.message());
  if (scope != kGuestScope) adopt_root_database(*root, scope_dir);

  auto conn = Connection::open(scope_dir / kDbFile);
  if (!conn) return fail(std::move(conn.error()));
  for (const char* name : {"tarnwell.db", "tarnwell.db-wal", "tarnwell.db-shm"}) make_private(scope_dir / name, 0600);
  (void)conn->exec("PRAGMA journal_mode = WAL");
  (void)conn->exec("PRAGMA foreign_keys = ON");
  (void)conn->set_busy_timeout(5000);
  if (auto r = apply_schema(*conn); !r) return r;

  if (auto r = install_connection(std::move(*conn)); !r) return r;
  fs::create_directories(scope_dir / "files", ec);
  make_private(scope_dir / "files", 0700);
  set_files_dir(scope_dir / "files");
  set_current_scope(scope);
  return {};
}

Status open_scope_db(const std::string& scope) {
  std::lock_guard lock(scope_state().scope_lock);
  return open_scope_db_locked(scope);
}

void close_scope_locked() {
  auto& slot = db_slot();
  {
    std::lock_guard lock(slot.lock.raw());
    replace_connection_locked(slot, std::nullopt);
  }
  set_files_dir(std::nullopt);
  set_current_scope(std::nullopt);
}

Status switch_user_scope(std::string_view email) {
  std::string scope = scope_id_for_email(email);
  auto& state = scope_state();
  std::lock_guard lock(state.scope_lock);
  {
    SharedPoisonGuard g(state.current_lock);
    if (!g.poisoned() && state.current_scope == scope) return {};
  }
  auto opened = open_scope_db_locked(scope);
  if (!opened) close_scope_locked();
  write_current_scope(scope);
  return opened;
}

void write_current_scope(const std::optional<std::string>& scope) {
  auto root = data_root();
  if (!root) return;
  fs::path file = *root / kCurrentScopeFile;
  if (!scope) {
    std::error_code ec;
    fs::remove(file, ec);
    return;
  }
  // A new file renamed over the name: a link planted there is replaced, never written through.
  (void)platform::replace_file(file, *scope);
}

std::string read_current_scope() {
  auto root = data_root();
  if (!root) return kGuestScope;
  const auto raw = read_whole_file<std::string>(*root / kCurrentScopeFile, kMaxDataFileBytes);
  if (!raw || !is_valid_utf8(*raw)) return kGuestScope;
  std::string_view trimmed = trim_white_space(*raw);
  if (trimmed.empty()) return kGuestScope;
  for (char c : trimmed)
    if (!is_scope_char(c)) return kGuestScope;
  return std::string(trimmed);
}

void open_start_scope() {
  if (auto r = open_scope_db(read_current_scope()); !r) std::cerr << "[db] init failed: " << r.error() << '\n';
}

std::optional<fs::path> files_dir() {
  auto& s = scope_state();
  SharedPoisonGuard g(s.files_lock);
  if (g.poisoned()) return std::nullopt;
  return s.files_dir;
}

std::optional<std::string> current_scope() {
  auto& s = scope_state();
  SharedPoisonGuard g(s.current_lock);
  if (g.poisoned()) return std::nullopt;
  return s.current_scope;
}

}  // namespace tw::db
