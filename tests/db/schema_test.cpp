/*
 * Checks the tables, columns, indices and marks that opening a database must leave behind, whether
 * the file is new, current or in an older shape. The expected schema is written out as text and
 * compared with what SQLite reports about the opened file. Upgrade tests build or alter a
 * database, open it again and look at the columns added and at the data the one-time steps
 * changed. Those steps must not run twice, so the tests store values that a repeat would
 * overwrite.
 */
#include <algorithm>
#include <map>

#include "db/kv.hpp"
#include "db_fixture.hpp"

namespace tw::db::testing {
namespace {

using Columns = std::vector<std::string>;  // "name TYPE notnull default pk" per column, in table order

// The last figure is the column's place in the primary key, counted from 1, or 0 outside it. In
// chat_messages, conversation_id has 1 and id has 2, so the key is (conversation_id, id). Several
// text keys show notnull 0 because SQLite does not imply NOT NULL for a TEXT PRIMARY KEY. A schema
// change has to be repeated here by hand.
const std::map<std::string, Columns>& expected_tables() {
  static const std::map<std::string, Columns> tables = {
      {"courses",
       {"id TEXT 0 NULL 1", "code TEXT 0 NULL 0", "title TEXT 1 NULL 0", "description TEXT 0 NULL 0",
        "credits REAL 0 NULL 0", "term TEXT 0 NULL 0", "year INTEGER 0 NULL 0", "meetings TEXT 0 NULL 0",
        "assessments TEXT 0 NULL 0", "grade TEXT 0 NULL 0", "instructors TEXT 0 NULL 0",
        "position INTEGER 1 0 0", "term_id TEXT 0 NULL 0", "exam_date TEXT 0 NULL 0", "color TEXT 0 NULL 0"}},
      {"modules",
       {"id TEXT 0 NULL 1", "course_id TEXT 1 NULL 0", "title TEXT 1 NULL 0", "position INTEGER 1 0 0",
        "created_at TEXT 0 NULL 0"}},
      {"documents",
       {"id TEXT 0 NULL 1", "module_id TEXT 0 NULL 0", "material_id TEXT 0 NULL 0", "filename TEXT 0 NULL 0",
        "status TEXT 0 NULL 0", "material_title TEXT 0 NULL 0", "material_kind TEXT 0 NULL 0",
        "material_pos INTEGER 1 0 0", "mime TEXT 0 NULL 0", "source_url TEXT 0 NULL 0",
        "refine_status TEXT 0 NULL 0", "error_reason TEXT 0 NULL 0", "updated_at TEXT 0 NULL 0",
        "size_bytes INTEGER 0 NULL 0", "page_count INTEGER 0 NULL 0", "created_at TEXT 0 NULL 0",
        "replaces_id TEXT 0 NULL 0"}},
      {"artifacts", {"module_id TEXT 1 NULL 1", "kind TEXT 1 NULL 2"}},
      {"quiz_scores",
       {"set_id TEXT 0 NULL 1", "module_id TEXT 1 NULL 0", "best_pct INTEGER 1 NULL 0", "taken_at TEXT 0 NULL 0",
        "pending INTEGER 1 0 0"}},
      {"doc_cache", {"doc_id TEXT 0 NULL 1", "local_path TEXT 0 NULL 0", "content_text TEXT 0 NULL 0"}},
      {"artifact_cache",
       {"kind TEXT 1 NULL 1", "set_id TEXT 1 NULL 2", "module_id TEXT 1 NULL 0", "content TEXT 0 NULL 0",
        "media_path TEXT 0 NULL 0"}},
      {"recent_materials_cache", {"id INTEGER 0 NULL 1", "payload TEXT 1 NULL 0", "fetched_at INTEGER 1 NULL 0"}},
      {"material_notes", {"material_id TEXT 1 NULL 1", "mode TEXT 1 NULL 2"}},
      {"kv", {"key TEXT 0 NULL 1", "value TEXT 1 NULL 0"}},
      {"card_progress",
       {"card_id TEXT 0 NULL 1", "set_id TEXT 1 NULL 0", "mastered INTEGER 1 0 0", "pending INTEGER 1 0 0",
        "ease_factor REAL 1 2.5 0", "interval_days INTEGER 1 0 0", "repetitions INTEGER 1 0 0",
        "due_at INTEGER 1 0 0", "fsrs TEXT 0 NULL 0"}},
      {"set_meta",
       {"set_id TEXT 0 NULL 1", "module_id TEXT 1 NULL 0", "kind TEXT 1 NULL 0", "item_count INTEGER 1 0 0",
        "name TEXT 0 NULL 0"}},
      {"conversations",
       {"id TEXT 0 NULL 1", "title TEXT 0 NULL 0", "scope_kind TEXT 0 NULL 0", "scope_id TEXT 0 NULL 0",
        "scope_title TEXT 0 NULL 0", "preview TEXT 0 NULL 0", "created_at TEXT 0 NULL 0",
        "updated_at TEXT 0 NULL 0", "pinned_at TEXT 0 NULL 0"}},
      {"chat_messages",
       {"id INTEGER 1 NULL 2", "conversation_id TEXT 1 NULL 1", "role TEXT 1 NULL 0", "content TEXT 1 NULL 0",
        "created_at TEXT 0 NULL 0", "vote TEXT 0 NULL 0", "unverified INTEGER 1 0 0", "verified INTEGER 1 0 0",
        "confidence TEXT 1 '' 0", "confidence_reason TEXT 1 '' 0"}},
  };
  return tables;
}

// Kept in name order, because the list is compared with a query sorted by name.
const std::vector<std::string> kExpectedIndices = {
    "idx_card_progress_set card_progress", "idx_chat_messages_conv chat_messages",
    "idx_documents_module documents",      "idx_modules_course modules",
    "idx_quiz_scores_module quiz_scores",  "idx_set_meta_module set_meta"};

class Schema : public DbTest {
 protected:
  // Every table's columns, the user indices and the kv rows, as comparable text. A migrated table has
  // its added columns at the end, so there only the set of columns is compared.
  void expect_full_schema(bool column_order_matters = true) {
    std::map<std::string, Columns> tables;
    // Tables are not filtered by a list of known names, so an extra table fails the comparison
    // just as a missing one does.
    for (auto& t : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      // notnull is an SQLite keyword and has to be quoted to be read as a column name.
      for (auto& c : rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + t[0] + "')"))
        tables[t[0]].push_back(c[0] + " " + c[1] + " " + c[2] + " " + c[3] + " " + c[4]);
    }
    // A copy, since the sort below would otherwise have to change the shared static map.
    auto expected = expected_tables();
    if (!column_order_matters) {
      // Both sides are sorted in the same way, so a difference that remains is a real difference
      // in the columns, not in their order.
      for (auto* m : {&tables, &expected})
        for (auto& [name, columns] : *m) std::sort(columns.begin(), columns.end());
    }
    EXPECT_EQ(tables, expected);
    std::vector<std::string> indices;
    // SQLite creates the sqlite_autoindex_ entries itself for primary keys, so they say nothing
    // about the indices the schema defines.
    for (auto& r : rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                        "'sqlite_autoindex_%' ORDER BY name"))
      indices.push_back(r[0] + " " + r[1]);
    EXPECT_EQ(indices, kExpectedIndices);
    EXPECT_TRUE(rows("SELECT 1 FROM sqlite_master WHERE type = 'trigger'").empty());
  }

  // Builds a database file in the guest scope through a private connection, as an older version left it.
  void make_old_database(const std::string& sql) {
    // SQLite creates a missing database file but not the folder it lies in.
    std::filesystem::create_directories(scope_db(kGuestScope).parent_path());
    auto conn = Connection::open(scope_db(kGuestScope));
    // A failed assertion leaves just this helper; the calling test still runs on.
    ASSERT_TRUE(conn) << conn.error();
    auto r = conn->exec(sql);
    ASSERT_TRUE(r) << r.error();
  }

  std::vector<std::vector<std::string>> kv_rows() { return rows("SELECT key, value FROM kv ORDER BY key"); }
};

TEST_F(Schema, FreshDatabaseHasEveryTableColumnIndexAndMark) {
  open_guest();
  expect_full_schema();
  // Nothing was stored by the test, so both rows come from the opening itself.
  EXPECT_EQ(kv_rows(), (std::vector<std::vector<std::string>>{{"schema.srs_v1", "1"}, {"sync.cursor", "0"}}));
  EXPECT_EQ(rows("PRAGMA journal_mode")[0][0], "wal");
  // SQLite keeps this setting per connection, not in the file, so it has to be switched on at
  // opening.
  EXPECT_EQ(rows("PRAGMA foreign_keys")[0][0], "1");
}

TEST_F(Schema, SecondOpenChangesNothing) {
  open_guest();
  // A repeated one-time step would put the cursor back to 0, and the score's pending flag below
  // back to 1.
  ASSERT_TRUE(kv_set("sync.cursor", "c-42"));
  exec("INSERT INTO quiz_scores (set_id, module_id, best_pct, pending) VALUES ('q', 'm', 70, 0)");
  open_guest();
  expect_full_schema();
  EXPECT_EQ(kv_rows(), (std::vector<std::vector<std::string>>{{"schema.srs_v1", "1"}, {"sync.cursor", "c-42"}}));
  EXPECT_EQ(rows("SELECT pending FROM quiz_scores")[0][0], "0");
}

TEST_F(Schema, DefaultsAndCheckConstraint) {
  open_guest();
  // Leaves out the columns with defaults, to show that the insert works without them.
  exec("INSERT INTO chat_messages (id, conversation_id, role, content) VALUES (1, 'c', 'user', 'hi')");
  exec("INSERT INTO card_progress (card_id, set_id) VALUES ('c1', 's1')");
  EXPECT_EQ(rows("SELECT confidence, confidence_reason, verified FROM chat_messages")[0],
            (std::vector<std::string>{"", "", "0"}));
  EXPECT_EQ(rows("SELECT ease_factor, fsrs FROM card_progress")[0], (std::vector<std::string>{"2.5", "NULL"}));
  // The table holds at most one row: id 1 is accepted, and the CHECK constraint must refuse 2.
  exec("INSERT INTO recent_materials_cache (id, payload, fetched_at) VALUES (1, '[]', 5)");
  auto g = db_guard();
  ASSERT_TRUE(g);
  // Run on the connection itself because the error text is what is being checked.
  auto r = g->conn().exec("INSERT INTO recent_materials_cache (id, payload, fetched_at) VALUES (2, '[]', 5)");
  ASSERT_FALSE(r);
  // Looks for a part of the message, as SQLite appends which constraint failed.
  EXPECT_NE(r.error().find("CHECK constraint failed"), std::string::npos) << r.error();
}

// The oldest shape: tables without any later column and no marks at all.
constexpr const char* kOldestShape = R"sql(
CREATE TABLE courses (id TEXT PRIMARY KEY, code TEXT, title TEXT NOT NULL, description TEXT, credits REAL,
  term TEXT, year INTEGER, position INTEGER NOT NULL DEFAULT 0);
CREATE TABLE modules (id TEXT PRIMARY KEY, course_id TEXT NOT NULL, title TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0, created_at TEXT);
CREATE TABLE documents (id TEXT PRIMARY KEY, module_id TEXT, material_id TEXT, filename TEXT, status TEXT);
CREATE TABLE quiz_scores (set_id TEXT PRIMARY KEY, module_id TEXT NOT NULL, best_pct INTEGER NOT NULL, taken_at TEXT);
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE card_progress (card_id TEXT PRIMARY KEY, set_id TEXT NOT NULL, mastered INTEGER NOT NULL DEFAULT 0,
  pending INTEGER NOT NULL DEFAULT 0);
CREATE TABLE set_meta (set_id TEXT PRIMARY KEY, module_id TEXT NOT NULL, kind TEXT NOT NULL,
  item_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT, scope_kind TEXT, scope_id TEXT, scope_title TEXT,
  preview TEXT, created_at TEXT, updated_at TEXT);
CREATE TABLE chat_messages (id INTEGER NOT NULL, conversation_id TEXT NOT NULL, role TEXT NOT NULL,
  content TEXT NOT NULL, created_at TEXT, PRIMARY KEY (conversation_id, id));
INSERT INTO quiz_scores VALUES ('q1', 'm1', 70, '2024-01-01 10:00:00'), ('q2', 'm1', 40, NULL);
INSERT INTO card_progress (card_id, set_id, mastered) VALUES ('c1', 's1', 1);
INSERT INTO kv VALUES ('sync.cursor', '900');
)sql";

TEST_F(Schema, OldestShapeMigratesAndOneTimeStepsRunOnce) {
  // Must come before open_guest, which then finds an existing file and has to upgrade it.
  make_old_database(kOldestShape);
  open_guest();
  // Columns added by ALTER TABLE land at the end of a table, so the order differs from that of a
  // fresh database.
  expect_full_schema(false);
  // Adding the pending column marks the scores that already exist as waiting to be pushed, with or
  // without a taken_at.
  EXPECT_EQ(rows("SELECT set_id, pending FROM quiz_scores ORDER BY set_id"),
            (std::vector<std::vector<std::string>>{{"q1", "1"}, {"q2", "1"}}));
  // The card from before the upgrade gets the defaults of the new scheduling columns.
  EXPECT_EQ(rows("SELECT ease_factor, interval_days, due_at FROM card_progress")[0],
            (std::vector<std::string>{"2.5", "0", "0"}));
  // The stored cursor 900 goes back to 0, and the srs mark is written so that a later open can
  // tell this was done.
  EXPECT_EQ(kv_rows(), (std::vector<std::vector<std::string>>{{"schema.srs_v1", "1"}, {"sync.cursor", "0"}}));

  // After the sync moved on and a push cleared a score, reopening repeats none of the one-time steps.
  exec("UPDATE quiz_scores SET pending = 0 WHERE set_id = 'q1'");
  ASSERT_TRUE(kv_set("sync.cursor", "1234"));
  open_guest();
  EXPECT_EQ(rows("SELECT pending FROM quiz_scores WHERE set_id = 'q1'")[0][0], "0");
  EXPECT_EQ(kv_rows(), (std::vector<std::vector<std::string>>{{"schema.srs_v1", "1"}, {"sync.cursor", "1234"}}));
}

// Each one-time step on its own: a database that lacks only what triggers it.
TEST_F(Schema, EachOneTimeStepOnItsOwn) {
  // The test sets the cursor to 77 and pending to 0 first, so a changed value afterwards shows
  // which step ran.
  struct Case {
    const char* name;
    const char* change;       // applied to a current database to make the older shape
    const char* cursor_after;  // sync.cursor after the next open
    const char* pending_after;
  };
  // A missing srs mark or a missing replaces_id column resets the cursor but leaves the scores
  // alone. A missing pending column does the reverse: the cursor stays at 77 and the existing
  // score becomes pending. The first case is the control, in which both values must stay as they
  // were.
  const Case cases[] = {
      {"current", "", "77", "0"},
      {"no srs mark", "DELETE FROM kv WHERE key = 'schema.srs_v1';", "0", "0"},
      {"no replaces_id", "ALTER TABLE documents DROP COLUMN replaces_id;", "0", "0"},
      {"no quiz pending", "ALTER TABLE quiz_scores DROP COLUMN pending;", "77", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the database of the previous case before its folder is deleted, so that each case
    // starts from a new file.
    reset_db_for_test();
    std::filesystem::remove_all(root / "users");
    open_guest();
    // Stored before the change, because the steps under test act on rows that already exist.
    exec("INSERT INTO quiz_scores (set_id, module_id, best_pct, pending) VALUES ('q', 'm', 50, 0)");
    ASSERT_TRUE(kv_set("sync.cursor", "77"));
    // Alters the file through the open connection; the upgrade happens in the open that follows.
    exec(c.change);
    open_guest();
    // Column order can be checked here, unlike for the oldest shape: replaces_id and pending are
    // the last columns of their tables, so adding them again puts them back in the same place.
    expect_full_schema();
    EXPECT_EQ(*kv_get("sync.cursor"), std::optional<std::string>(c.cursor_after));
    // The mark must be there in all four cases, also where it was deleted.
    EXPECT_EQ(*kv_get("schema.srs_v1"), std::optional<std::string>("1"));
    EXPECT_EQ(rows("SELECT pending FROM quiz_scores")[0][0], c.pending_after);
  }
}

TEST_F(Schema, DamagedFileFailsTheOpenAndKeepsThePreviousConnection) {
  open_guest();
  ASSERT_TRUE(kv_set("mark", "guest"));
  std::filesystem::create_directories(root / "users" / "broken");
  // 4096 bytes without the SQLite header. The file exists and has contents, so it cannot be taken
  // for a new, empty database.
  write_file(scope_db("broken"), std::string(4096, 'x'));
  auto r = open_scope_db("broken");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file is not a database");
  // The guest data is still readable and the scope unchanged, so a new connection may replace the
  // current one only after it has opened successfully.
  EXPECT_EQ(*kv_get("mark"), std::optional<std::string>("guest"));
  EXPECT_EQ(current_scope(), std::optional<std::string>(kGuestScope));
}

}  // namespace
}  // namespace tw::db::testing
