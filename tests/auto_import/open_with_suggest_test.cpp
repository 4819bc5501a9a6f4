// Suggesting a course and module for a file opened with the program, through the dispatcher: the
// sure local match without a request, the classifier's pick, its refusals, the local fallback when
// it cannot be reached, and the files that cannot be suggested for.
#include "shell/open_with_suggest.hpp"

#include <filesystem>

#include "detection_fixture.hpp"
#include "shell/open_with.hpp"
#include "shell/open_with_commands.hpp"
#include "support/command_calls.hpp"
#include "support/dispatched_reply.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

using tw::test::Reply;

constexpr const char* kClassifyRoute = "/documents/auto-import/classify";

class OpenWithSuggest : public fixtures::DetectionFixture {
 protected:
  void SetUp() override {
    DetectionFixture::SetUp();
    reset_open_with_for_test();
  }
  void TearDown() override {
    reset_open_with_for_test();
    DetectionFixture::TearDown();
  }
  // A PDF whose first page holds `text`, padded with blank pages past the smallest size read, handed
  // over as opened.
  std::filesystem::path opened_pdf(const std::string& name, const std::string& text) {
    const auto path = folder / name;
    test_files::write_pdf(path, {{text}, {}, {}, {}, {}, {}});
    EXPECT_GE(std::filesystem::file_size(path), 1024u) << name;
    handle_open_with(host, {path});
    return path;
  }
  std::string suggest(const std::filesystem::path& path) {
    return test::dispatched_wire(open_with_commands(), "open_with_suggest", {{"path", path.string()}});
  }
  static std::string suggestion(const std::string& course, const std::string& module, bool sure) {
    return R"({"ok":{"courseId":")" + course + R"(","moduleId":")" + module + R"(","sure":)" + (sure ? "true" : "false") + "}}";
  }
  test_files::TempFolder folder;
};

TEST_F(OpenWithSuggest, LocalMatchThenClassifierThenFallback) {
  const auto sure_file = opened_pdf("Cell Membrane Transport notes.pdf", "");
  const auto reading = opened_pdf("reading.pdf", "World History reading on empires");
  const auto essay = opened_pdf("essay.pdf", "medieval kings");
  const Reply to_m2 = Reply::json(200, {{"verdict", "match"}, {"courseId", "c1"}, {"moduleId", "m2"}});
  const Reply failing = Reply::json(500, {{"error", {{"message", "down"}}}});
  const struct {
    std::string label;
    std::filesystem::path file;
    Reply classify;
    std::string wire;
    std::size_t classify_requests;
  } cases[] = {
      {"sure locally", sure_file, to_m2, suggestion("c1", "m1", true), 0},
      {"the classifier's pick", reading, to_m2, suggestion("c1", "m2", false), 1},
      {"another verdict over a local fallback", essay, Reply::json(200, {{"verdict", "none"}}), R"({"ok":null})", 1},
      {"a module not of that course", essay,
       Reply::json(200, {{"verdict", "match"}, {"courseId", "c1"}, {"moduleId", "h2"}}), R"({"ok":null})", 1},
      {"an unknown course", essay, Reply::json(200, {{"verdict", "match"}, {"courseId", "c9"}, {"moduleId", "h2"}}),
       R"({"ok":null})", 1},
      {"the classifier fails: local fallback", essay, failing, suggestion("c2", "h2", false), 1},
      {"the classifier fails, no fallback", reading, failing, R"({"ok":null})", 1},
  };
  for (const auto& c : cases) {
    svc.clear_requests();
    svc.on("POST", kClassifyRoute, c.classify);
    EXPECT_EQ(suggest(c.file), c.wire) << c.label;
    EXPECT_EQ(count("POST", kClassifyRoute), c.classify_requests) << c.label;
  }
  const auto sent = svc.requests_to("POST", kClassifyRoute);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["filename"], "reading.pdf");

  // Offline: the fallback, never an error.
  test::point_api_at_closed_port();
  EXPECT_EQ(suggest(essay), suggestion("c2", "h2", false));
}

TEST_F(OpenWithSuggest, FilesThatCannotBeSuggestedFor) {
  const auto invoice = opened_pdf("invoice march.pdf", "Cell Membrane Transport");
  const auto deleted = opened_pdf("deleted.pdf", "Cell Membrane Transport");
  std::filesystem::remove(deleted);
  test_files::write_bytes(folder / "small.pdf", "%PDF-1.4 too small to be a course file");
  handle_open_with(host, {folder / "small.pdf"});
  test_files::write_pdf(folder / "beside.pdf", {{"Cell Membrane Transport"}, {}, {}, {}, {}, {}});

  EXPECT_EQ(suggest(invoice), R"({"err":"unreadable"})");
  EXPECT_EQ(suggest(deleted), R"({"err":"unreadable"})");
  EXPECT_EQ(suggest(folder / "small.pdf"), R"({"err":"unreadable"})");
  EXPECT_EQ(suggest(folder / "beside.pdf"), R"({"err":"not an opened file"})");
  // Reading still answers the bytes of a file that cannot be suggested for.
  EXPECT_EQ(std::get<Bytes>(*test::dispatched(open_with_commands(), "open_with_read", {{"path", invoice.string()}})).data.size(),
            std::filesystem::file_size(invoice));
  EXPECT_TRUE(svc.requests().empty());

  // No local courses: null, the classifier not asked.
  exec("DELETE FROM modules; DELETE FROM courses;");
  ASSERT_TRUE(db::kv_delete(PROFILES_KEY));
  EXPECT_EQ(suggest(opened_pdf("Cell Membrane Transport.pdf", "")), R"({"ok":null})");
  EXPECT_EQ(count("POST", kClassifyRoute), 0u);
}

}  // namespace
}  // namespace tw::auto_import
