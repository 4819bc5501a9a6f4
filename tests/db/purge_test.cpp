/*
 * Checks that purging removes the user scopes and the files under the data root, then ends in a
 * freshly opened guest scope. A folder that cannot be deleted is reported on stderr without
 * failing the purge, whereas a failed final open does fail it. The watcher stopper and the remover
 * are replaceable hooks, which lets the tests count stops and simulate a busy folder.
 */
#include "db/kv.hpp"
#include "db_fixture.hpp"

namespace tw::db::testing {
namespace {

namespace fs = std::filesystem;

class Purge : public DbTest {};

// Not reset between tests, so the count of 1 relies on a single test installing the stopper.
std::atomic<int> watcher_stops{0};
void count_watcher_stop() { ++watcher_stops; }

TEST_F(Purge, LeavesOnlyAnEmptyGuestScope) {
  ASSERT_TRUE(switch_user_scope("a@b.com"));
  ASSERT_TRUE(kv_set("k", "a"));
  ASSERT_TRUE(switch_user_scope("c@d.com"));
  write_file(*files_dir() / "doc.pdf", "pdf");
  // Database files lying directly under the root, outside users, must go too.
  for (const char* f : {"tarnwell.db", "tarnwell.db-wal", "tarnwell.db-shm"}) write_file(root / f, "");
  fs::create_directories(root / "files");
  set_folder_watcher_stopper(count_watcher_stop);

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(purge_user_scope());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  set_folder_watcher_stopper(nullptr);

  EXPECT_EQ(watcher_stops.load(), 1);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename());
  // The current-scope file is gone as well, so reading the scope later falls back to the guest.
  EXPECT_EQ(left, std::vector<std::string>{"users"});
  std::vector<std::string> scopes;
  for (auto& e : fs::directory_iterator(root / "users")) scopes.push_back(e.path().filename());
  EXPECT_EQ(scopes, std::vector<std::string>{kGuestScope});
  EXPECT_EQ(current_scope(), std::optional<std::string>(kGuestScope));
  EXPECT_EQ(*kv_get("k"), std::nullopt);
  EXPECT_EQ(read_current_scope(), kGuestScope);
}

TEST_F(Purge, ReportsWhatCannotBeDeletedAndStillOpensTheGuest) {
  ASSERT_TRUE(switch_user_scope("a@b.com"));
  // Fails for the users folder and really deletes the rest.
  set_purge_remover_for_test([](const fs::path& p) -> std::error_code {
    if (p.filename() == "users") return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    fs::remove_all(p, ec);
    return ec;
  });
  ::testing::internal::CaptureStderr();
  auto r = purge_user_scope();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(err, "[db] purge " + (root / "users").string() + ": Device or resource busy\n");
  EXPECT_EQ(current_scope(), std::optional<std::string>(kGuestScope));
  EXPECT_FALSE(fs::exists(root / "current-scope"));
}

TEST_F(Purge, WithoutDataRootTheFinalOpenFails) {
  open_guest();
  // The purge closes the open guest database before the final open fails, so none is left open.
  reset_data_root_for_test();
  EXPECT_EQ(purge_user_scope().error(), "data root not set");
  EXPECT_EQ(db_guard().error(), "db not initialised");
  EXPECT_EQ(current_scope(), std::nullopt);
}

}  // namespace
}  // namespace tw::db::testing
