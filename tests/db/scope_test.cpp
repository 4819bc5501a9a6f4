/*
 * Checks how an e-mail address becomes a scope id and how that id picks the folder and database in
 * use. The id is recorded in `current-scope` under the data root: opening at start reads it back,
 * and switching users rewrites it. A user's files and key-value store live under `users/<id>`, so
 * the tests look both at the disk and at `kv_get` to tell which scope is open.
 */
#include "db/kv.hpp"
#include "db_fixture.hpp"
#include "support/planted_link.hpp"

namespace tw::db::testing {
namespace {

namespace fs = std::filesystem;

TEST(ScopeId, TrimmedLowerCasedEmailGivesOneUrlSafeId) {
  std::string id = scope_id_for_email("a@b.com");
  // Each base64url character carries 6 bits, so 22 of them keep 132 of the digest's 256 bits.
  EXPECT_EQ(id.size(), 22u);
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_EQ(scope_id_for_email(" A@B.com "), id);
  // U+00A0 is two bytes in UTF-8, so a trim that knew only ASCII blanks would leave it in and give
  // another id.
  EXPECT_EQ(scope_id_for_email("\u00a0A@B.COM\n"), id);  // any Unicode white space
  EXPECT_NE(scope_id_for_email("a@b.co"), id);
  // First 22 characters of base64url(SHA-256("tarnwell:scope:a@b.com")).
  EXPECT_EQ(id, "Luv6kLo5HKf1tf0b_Pmtpq");
}

class Scope : public DbTest {};

TEST_F(Scope, CurrentScopeFileIsReadStrictly) {
  std::string id = scope_id_for_email("a@b.com");
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::string scope;
  };
  // Blanks around the id, CRLF included, are trimmed before it is checked. A slash, an inner blank
  // or a non-ASCII byte then turns the whole content down in favour of the guest scope. The id
  // becomes a folder name, so `../evil` would otherwise lead out of `users`.
  const Case cases[] = {
      {std::nullopt, kGuestScope},
      {"", kGuestScope},
      {" \n", kGuestScope},
      {id, id},
      {id + "\n", id},
      {"  " + id + "\r\n", id},
      {"../evil", kGuestScope},
      {"a/b", kGuestScope},
      {"ab cd", kGuestScope},
      {"caf\xc3\xa9", kGuestScope},
      {"\xff\xfe", kGuestScope},
  };
  for (const auto& c : cases) {
    // Keeps the no-file case true wherever it stands in the table; removing a path that does not
    // exist is no error.
    fs::remove(root / "current-scope");
    if (c.content) write_file(root / "current-scope", *c.content);
    EXPECT_EQ(read_current_scope(), c.scope) << (c.content ? *c.content : "<none>");
  }
}

TEST_F(Scope, StartOpensTheRecordedScopeAndRecreatesItsDatabase) {
  std::string id = scope_id_for_email("a@b.com");
  write_file(root / "current-scope", id + "\n");
  open_start_scope();
  EXPECT_EQ(current_scope(), id);
  EXPECT_EQ(files_dir(), root / "users" / id / "files");
  EXPECT_TRUE(fs::is_directory(root / "users" / id / "files"));
  // The outer `*` unwraps the result of the call, and the inner optional tells a stored value from
  // a missing key. A newly made database already holds the cursor "0".
  EXPECT_EQ(*kv_get("sync.cursor"), std::optional<std::string>("0"));
}

TEST_F(Scope, StartWithoutDataRootReportsAndRunsWithoutDatabase) {
  reset_data_root_for_test();
  ::testing::internal::CaptureStderr();
  // The call gives the test nothing to check, so the failure shows only on stderr and in the later
  // `kv_get` error.
  open_start_scope();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[db] init failed: data root not set\n");
  EXPECT_EQ(kv_get("x").error(), "db not initialised");
}

TEST_F(Scope, SwitchOpensOnceAndRecordsTheScope) {
  open_guest();
  ASSERT_TRUE(switch_user_scope(" A@B.com "));
  std::string id = scope_id_for_email("a@b.com");
  EXPECT_EQ(current_scope(), id);
  EXPECT_EQ(read_file(root / "current-scope"), id);
  ASSERT_TRUE(kv_set("who", "a"));

  // The same user again: nothing reopened, the file not rewritten.
  fs::remove(root / "current-scope");
  ASSERT_TRUE(switch_user_scope("a@b.com"));
  EXPECT_FALSE(fs::exists(root / "current-scope"));
  EXPECT_EQ(*kv_get("who"), std::optional<std::string>("a"));

  ASSERT_TRUE(switch_user_scope("c@d.com"));
  // The store is open but lacks the key: the first user's value stayed in that user's own
  // database.
  EXPECT_EQ(*kv_get("who"), std::nullopt);
  EXPECT_EQ(read_file(root / "current-scope"), scope_id_for_email("c@d.com"));
}

TEST_F(Scope, ALinkPlantedAtTheScopeFileIsReplacedNotWrittenThrough) {
  const std::string id = scope_id_for_email("a@b.com");
  for (const auto kind : {tw::test::PlantedLink::Symbolic, tw::test::PlantedLink::Hard}) {
    SCOPED_TRACE(tw::test::name_of(kind));
    tw::test::plant_link(kind, root / "current-scope", root / "elsewhere" / ".profile", "export PATH=/bin\n");
    write_current_scope(id);
    // This is the check that matters for the hard link, which `is_symlink` cannot detect: writing
    // into the shared file would change its content under both names.
    EXPECT_EQ(read_file(root / "elsewhere" / ".profile"), "export PATH=/bin\n");
    EXPECT_FALSE(fs::is_symlink(root / "current-scope"));
    EXPECT_EQ(read_file(root / "current-scope"), id);
  }
}

TEST_F(Scope, FailedSwitchClosesThePreviousUsersDatabase) {
  ASSERT_TRUE(switch_user_scope("a@b.com"));
  ASSERT_TRUE(kv_set("secret", "of a"));
  std::string other = scope_id_for_email("c@d.com");
  fs::create_directories(root / "users");
  // A plain file at this path makes it impossible to create the scope's folders, so the open
  // fails.
  write_file(root / "users" / other, "a file where the scope folder belongs");

  auto r = switch_user_scope("c@d.com");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(kv_get("secret").error(), "db not initialised");
  EXPECT_EQ(current_scope(), std::nullopt);
  EXPECT_EQ(files_dir(), std::nullopt);
  // The record names the new user although the open failed, so the next start does not go back to
  // the previous user's data.
  EXPECT_EQ(read_file(root / "current-scope"), other);
}

TEST_F(Scope, RootDatabaseMovesOnlyIntoTheFirstUserScope) {
  // Empty files are enough, since SQLite takes a zero-length file for a new database; the
  // `schema.srs_v1` key further down shows that the moved one was opened and set up.
  for (const char* f : {"tarnwell.db", "tarnwell.db-wal", "tarnwell.db-shm"}) write_file(root / f, "");
  fs::create_directories(root / "files");
  write_file(root / "files" / "doc.pdf", "pdf");

  open_guest();  // the guest scope never takes it
  EXPECT_TRUE(fs::exists(root / "tarnwell.db"));

  ASSERT_TRUE(switch_user_scope("a@b.com"));
  fs::path scope_dir = root / "users" / scope_id_for_email("a@b.com");
  // The `-wal` file can hold committed pages that are not yet in the main file, so it has to
  // travel with the database.
  for (const char* f : {"tarnwell.db", "tarnwell.db-wal", "tarnwell.db-shm", "files"}) {
    EXPECT_FALSE(fs::exists(root / f)) << f;
  }
  EXPECT_EQ(read_file(scope_dir / "files" / "doc.pdf"), "pdf");
  EXPECT_EQ(*kv_get("schema.srs_v1"), std::optional<std::string>("1"));

  ASSERT_TRUE(switch_user_scope("c@d.com"));
  EXPECT_FALSE(fs::exists(root / "users" / scope_id_for_email("c@d.com") / "files" / "doc.pdf"));
}

TEST_F(Scope, DataRootMissingFailsOpenAndSwitch) {
  reset_data_root_for_test();
  EXPECT_EQ(open_scope_db(kGuestScope).error(), "data root not set");
  EXPECT_EQ(switch_user_scope("a@b.com").error(), "data root not set");
}

}  // namespace
}  // namespace tw::db::testing
