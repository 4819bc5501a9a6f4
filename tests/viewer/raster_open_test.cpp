// Opening sessions on real corpus files with real pools: the reply, confinement, open errors, ids,
// and rasters rendered by the workers and taken out with raster_wait.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/opened_files.hpp"
#include "json/json.hpp"
#include "support/command_calls.hpp"
#include "viewer/raster_open.hpp"
#include "viewer/raster_sessions.hpp"
#include "viewer/raster_wait.hpp"
#include "viewer/viewer_commands.hpp"
#include "viewer_test_support.hpp"

namespace tw::viewer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSizes = "pdfjs/sizes.pdf";
constexpr const char* kSizesPages = "[[612.0,792.0],[649.0,323.0],[792.0,612.0]]";

// Opens go through the command table, so the tests see the same "ok ..." or "err ..." text for
// each outcome. A skip in `SetUp` leaves out the test body, but `TearDown` still runs.
class Opening : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(test::corpus_pdf(kSizes))) GTEST_SKIP() << "no corpus";
    // The worker counts 3 and 1 expected below are asserted under this setting, so a change here
    // means checking them again.
    setenv("TW_RASTER_MACHINE", "8x4", 1);
  }
  // Sessions, the list of opened files and the environment belong to the process, not to the
  // fixture, and would otherwise carry over into the next test.
  void TearDown() override {
    close_every_raster_session_for_test();
    reset_opened_files_for_test();
    unsetenv("TW_RASTER_MACHINE");
  }
  // Without a password the key is still sent, as JSON null.
  std::string open(const fs::path& path, const nlohmann::json& password = nullptr) {
    return tw::test::call_text(viewer_commands(), "pdf_raster_open", {{"path", path.string()}, {"password", password}});
  }
  test::DataFolder data;
};

TEST_F(Opening, TheReplyGivesTheIdPageSizesAndWorkers) {
  // Ids count up across the whole process; setting the next one makes the full reply text
  // predictable.
  set_next_raster_session_id_for_test(1);
  const auto copy = data.add(kSizes);
  EXPECT_EQ(open(copy), fmt::format(R"(ok {{"id":1,"pages":{},"threads":3}})", kSizesPages));
  // One session open: half the workers.
  EXPECT_EQ(open(copy), fmt::format(R"(ok {{"id":2,"pages":{},"threads":1}})", kSizesPages));
  // Opening the same file twice gives two sessions, not a shared one.
  EXPECT_EQ(open_raster_session_count(), 2u);
  EXPECT_EQ(tw::test::call_text(viewer_commands(), "pdf_raster_close", {{"id", 1}}), "ok null");
  EXPECT_EQ(raster_session_get(1), nullptr);
  ASSERT_NE(raster_session_get(2), nullptr);
  // 48 MiB, or 50331648 bytes. Session 2 keeps its state after session 1 is closed.
  EXPECT_EQ(raster_session_get(2)->budget, std::uint64_t{48} << 20);
}

TEST_F(Opening, PathsAreConfinedBeforeAnythingIsRead) {
  const auto outside = data.root / "x.pdf";
  fs::copy_file(test::corpus_pdf(kSizes), outside);
  fs::create_symlink(outside, data.app() / "link.pdf");
  std::ofstream(data.app() / "notes.txt") << "just text";
  const std::string refused = "err refused: path is outside the app data directory";
  // This file exists, so the refusal comes from where the path leads and not from a failed lookup.
  // The link on the next line is inside the folder, but its target is not.
  EXPECT_EQ(open(data.app() / ".." / "x.pdf"), refused);
  EXPECT_EQ(open(data.app() / "link.pdf"), refused);
  // Inside the folder the system's own error comes through, not the refusal.
  EXPECT_EQ(open(data.app() / "missing.pdf"), "err No such file or directory (os error 2)");
  EXPECT_EQ(open(data.app()), "err Is a directory (os error 21)");
  EXPECT_EQ(open(data.app() / "notes.txt").rfind("err the file is not a readable PDF: ", 0), 0u);
  // Listing the outside file lets it open by its own path, though it still lies outside the
  // folder.
  allow_opened_files({outside});
  EXPECT_EQ(open(outside).rfind("ok {", 0), 0u);
  EXPECT_EQ(tw::test::call_text(viewer_commands(), "pdf_raster_open", nlohmann::json::object()),
            "err invalid args `path` for command `pdf_raster_open`: command pdf_raster_open missing required key path");
}

// Sparse files (truncate: no disk), a byte over the ceiling of a viewed document and a planted 64 GiB
// one, are refused by their size before anything is read or allocated.
TEST(OpeningTooLarge, IsRefusedUnread) {
  // A plain test without the `Opening` fixture: it needs no corpus file and so is not skipped when
  // the corpus is absent.
  test::DataFolder data;
  // The sizes are 1073741825 bytes, one more than 1 GiB, and 68719476736 bytes.
  for (const std::uint64_t size : {(std::uint64_t{1} << 30) + 1, std::uint64_t{64} << 30}) {
    std::ofstream(data.app() / "huge.pdf").close();
    fs::resize_file(data.app() / "huge.pdf", size);
    EXPECT_EQ(tw::test::call_text(viewer_commands(), "pdf_raster_open", {{"path", (data.app() / "huge.pdf").string()}}),
              "err the file is larger than 1 GiB")
        << size;
  }
  // A refused file leaves no session behind.
  EXPECT_EQ(open_raster_session_count(), 0u);
}

TEST_F(Opening, PasswordsAreCheckedByTheOpen) {
  // `SetUp` looks for `kSizes` alone, so this second corpus file needs its own check.
  if (!fs::exists(test::corpus_pdf("pdfjs/issue6010_1.pdf"))) GTEST_SKIP() << "no corpus";
  const auto copy = data.add("pdfjs/issue6010_1.pdf");
  // A missing password and a wrong one get different texts, so a caller can tell a first prompt
  // from a repeated one.
  EXPECT_EQ(open(copy), "err the document is protected by a password");
  EXPECT_EQ(open(copy, "wrong"), "err the password is incorrect");
  EXPECT_EQ(open(copy, "abc").rfind("ok {", 0), 0u);
}

TEST_F(Opening, AnOpenThatFailsAfterItsSessionIsMadeUsesUpItsId) {
  const auto copy = data.add(kSizes);
  set_next_raster_session_id_for_test(5);
  set_raster_sessions_poisoned_for_test(true);
  // The failed open has already taken id 5, which is not given back; the next open gets 6.
  EXPECT_EQ(open(copy), "err poisoned lock: another task failed inside");
  set_raster_sessions_poisoned_for_test(false);
  // `substr(3)` cuts off the leading "ok " to leave the JSON.
  EXPECT_EQ(nlohmann::json::parse(open(copy).substr(3))["id"], 6);
}

TEST_F(Opening, WorkersRenderWantedTilesThatMatchTheWholePage) {
  set_next_raster_session_id_for_test(1);
  ASSERT_EQ(open(data.add(kSizes)).rfind(R"(ok {"id":1,)", 0), 0u);
  const leafmill::TileRect left{0, 0, 256, 256}, right{256, 0, 256, 256};
  const auto want = [](std::optional<leafmill::TileRect> tile) { return make_want(1, 65536, tile, true, false); };
  // All three wants are listed before the first wait, so the workers may finish them in any order
  // while the loop below collects them in a fixed one.
  raster_set_wants(*raster_session_get(1), {want(left), want(right), want(std::nullopt)});

  std::vector<RasterReady> rasters;
  for (const auto& tile : {std::optional(left), std::optional(right), std::optional<leafmill::TileRect>()}) {
    auto outcome = raster_wait(1, want(tile));
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(std::holds_alternative<RasterReady>(*outcome));
    rasters.push_back(std::get<RasterReady>(std::move(*outcome)));
  }
  // Each tile has 256 * 256 pixels of four bytes, 262144 bytes.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rasters[i].width, 256u);
    EXPECT_EQ(rasters[i].height, 256u);
    EXPECT_EQ(rasters[i].pixels.size(), 262144u);
  }
  // Page 1 measures 612 by 792 points, so the tag 65536 gives one pixel per point here.
  EXPECT_EQ(rasters[2].width, 612u);
  EXPECT_EQ(rasters[2].height, 792u);
  // A tile must equal the same area cut from the whole page byte for byte, so no seam can show
  // where tiles meet.
  EXPECT_EQ(rasters[0].pixels, test::crop(rasters[2], left));
  EXPECT_EQ(rasters[1].pixels, test::crop(rasters[2], right));
  // The workers use the same state, so it is read under its lock. Taking each raster out has also
  // removed its want.
  std::lock_guard guard(raster_session_get(1)->state_lock.raw());
  EXPECT_TRUE(raster_session_get(1)->state.wants.empty());
}

}  // namespace
}  // namespace tw::viewer
