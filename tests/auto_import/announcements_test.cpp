// Found-file announcements and remote classification against the fake service: the bodies sent and
// how each answer maps back onto the entries and the caller's profiles.
#include "auto_import/announcements.hpp"
#include "json/json.hpp"

#include "account/device_id.hpp"
#include "auto_import/remote_classify.hpp"
#include "service_fixture.hpp"

namespace tw::auto_import {
namespace {

using tw::test::Reply;

// Checks the requests that report_found and classify_remote send to the fake service, and how its
// answers become server ids, picks or errors. A test first sets the reply for a path with svc.on,
// then makes the call, and then looks at the returned Result or at the request the service
// recorded. The entries and profiles are built from short fixed keys, so expected bodies and
// indices can be worked out by hand. In an entry, only the hash "a" gives sure = true, which lets
// one request show both values.
Found entry(const std::string& sha, std::optional<std::string> server_id = std::nullopt) {
  return Found{.id = sha.substr(0, 16), .path = "/w/" + sha + ".pdf", .name = sha + ".pdf", .ext = "pdf", .size = 2048,
               .sha256 = sha, .courseId = "c1", .courseLabel = "BIO 101", .moduleId = "m-" + sha, .moduleTitle = "Week 1",
               .foundMs = 77, .sure = sha == "a", .serverId = std::move(server_id)};
}

class Announcements : public fixtures::ServiceFixture {};

TEST_F(Announcements, BodyCarriesTheDeviceAndTheSentFields) {
  svc.on("POST", "/documents/auto-import/found", Reply::json(200, {{"items", nlohmann::json::array()}}));
  ASSERT_TRUE(report_found({entry("a"), entry("b")}, true));
  const auto sent = svc.requests_to("POST", "/documents/auto-import/found");
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared, so a field added to the request fails here too. The path travels
  // as locator, while courseId, courseLabel, moduleTitle, foundMs and the entry's own id are not
  // sent.
  EXPECT_EQ(sent[0].json(),
            (nlohmann::json{{"source", "desktop"},
                  {"deviceId", account::device_id_value()},
                  {"announce", true},
                  {"items",
                   {{{"sha256", "a"}, {"name", "a.pdf"}, {"ext", "pdf"}, {"size", 2048}, {"moduleId", "m-a"}, {"sure", true}, {"locator", "/w/a.pdf"}},
                    {{"sha256", "b"}, {"name", "b.pdf"}, {"ext", "pdf"}, {"size", 2048}, {"moduleId", "m-b"}, {"sure", false}, {"locator", "/w/b.pdf"}}}}}));
  EXPECT_EQ(account::device_id_value().size(), 43u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
}

TEST_F(Announcements, AnswersMapBackOntoEntries) {
  struct Case {
    std::string name;
    Reply reply;
    std::map<std::string, std::string> expected;
  };
  // A 200 answer with unusable content still counts as success and gives an empty map. In the
  // second row the numeric id, the item without sha256 and the bare string are passed over; "b"
  // comes twice, and 9 overwrites 7.
  const Case cases[] = {
      {"two of three", Reply::json(200, {{"items", {{{"sha256", "a"}, {"id", "1"}}, {{"sha256", "c"}, {"id", "3"}}}}}), {{"a", "1"}, {"c", "3"}}},
      {"bad items skipped, last repeat wins",
       Reply::json(200, {{"items", {{{"sha256", "a"}, {"id", 5}}, {{"id", "x"}}, "a", {{"sha256", "b"}, {"id", "7"}}, {{"sha256", "b"}, {"id", "9"}}}}}),
       {{"b", "9"}}},
      {"empty body reads as null", Reply::empty(200), {}},
      {"no items", Reply::json(200, {{"ok", true}}), {}},
      {"items not an array", Reply::json(200, {{"items", "a"}}), {}},
  };
  for (const auto& c : cases) {
    // Setting the path again replaces the reply of the previous row.
    svc.on("POST", "/documents/auto-import/found", c.reply);
    auto ids = report_found({entry("a"), entry("b"), entry("c")}, false);
    ASSERT_TRUE(ids) << c.name;
    EXPECT_EQ(*ids, (ServerIds(c.expected.begin(), c.expected.end()))) << c.name;
  }

  const ServerIds ids{{"a", "1"}, {"c", "3"}};
  Found a = entry("a", "old"), b = entry("b");
  EXPECT_TRUE(attach_server_id(ids, a));
  EXPECT_EQ(a.serverId, "1") << "a new id replaces an earlier one";
  EXPECT_FALSE(attach_server_id(ids, b));
  // Comparing the whole entry shows that a miss changes no field, not just that serverId stays
  // empty.
  EXPECT_EQ(b, entry("b"));
  EXPECT_FALSE(attach_server_id({}, a));
}

TEST_F(Announcements, FailedRequestIsAnError) {
  svc.on("POST", "/documents/auto-import/found", Reply::json(500, {{"error", {{"code", "down"}, {"message", "later"}}}}));
  // The error text is built from the code, the message and the HTTP status of the reply.
  EXPECT_EQ(report_found({entry("a")}, true), Result<ServerIds>(fail("[down] later (500)")));
}

// Two profiles share the key c1 but hold different modules, so a lookup by course id alone is
// ambiguous. The order matters: the picks expected below are indices into this vector, with c2 at
// index 2.
std::vector<CourseProfile> two_profiles_same_course() {
  CourseProfile first{.course = {.key = "c1"}, .label = "BIO 101", .module_ids = {{"m1", "Cells"}, {"m2", "Membranes"}}};
  CourseProfile second{.course = {.key = "c1"}, .label = "BIO 101 again", .module_ids = {{"m3", "Genes"}}};
  CourseProfile third{.course = {.key = "c2"}, .label = "CHEM", .module_ids = {{"m4", "Bonds"}}};
  return {first, second, third};
}

TEST_F(Announcements, ClassificationBodyCutsTheTextByCharacters) {
  svc.on("POST", "/documents/auto-import/classify", Reply::json(200, {{"verdict", "none"}}));
  FileAnalysis file;
  file.name = "notes.pdf";
  std::string text;
  // Each "é" takes two bytes in UTF-8, so the text has 5000 characters in 10000 bytes. The
  // expected substr counts bytes: 8000 of them are 4000 characters. A cut at 4000 bytes would
  // leave only 2000 characters and fail.
  for (int i = 0; i < 5000; ++i) text += "é";
  file.text = text;
  // The verdict "none" is a success without a pick, distinct from a failed request.
  ASSERT_EQ(classify_remote(file, two_profiles_same_course()), Result<std::optional<RemotePick>>(std::nullopt));
  const nlohmann::json body = svc.requests_to("POST", "/documents/auto-import/classify").at(0).json();
  EXPECT_EQ(body["filename"], "notes.pdf");
  EXPECT_EQ(body["text"], text.substr(0, 8000));
  EXPECT_EQ(body["courses"][0], (nlohmann::json{{"id", "c1"}, {"label", "BIO 101"}, {"modules", {{{"id", "m1"}, {"title", "Cells"}}, {{"id", "m2"}, {"title", "Membranes"}}}}}));
  // Both c1 profiles are sent; they are not merged by key.
  EXPECT_EQ(body["courses"].size(), 3u);
}

TEST_F(Announcements, ClassificationVerdicts) {
  using Verdict = Result<std::optional<RemotePick>>;
  struct Case {
    std::string name;
    Reply reply;
    Verdict expected;
  };
  // A pick is the profile index, then the module index inside that profile: c1 with m2 gives {0,
  // 1}. m3 belongs to the second c1 profile, and the search stops at the first, so it gives no
  // pick. The verdict is compared with case. A 200 body of the wrong shape means no pick, while a
  // 503 becomes an error.
  const Case cases[] = {
      {"match", Reply::json(200, {{"verdict", "match"}, {"courseId", "c2"}, {"moduleId", "m4"}}), RemotePick{2, 0}},
      {"second module", Reply::json(200, {{"verdict", "match"}, {"courseId", "c1"}, {"moduleId", "m2"}}), RemotePick{0, 1}},
      {"only the first profile of a course", Reply::json(200, {{"verdict", "match"}, {"courseId", "c1"}, {"moduleId", "m3"}}), std::nullopt},
      {"no module id", Reply::json(200, {{"verdict", "match"}, {"courseId", "c1"}}), std::nullopt},
      {"capital verdict", Reply::json(200, {{"verdict", "Match"}, {"courseId", "c2"}, {"moduleId", "m4"}}), std::nullopt},
      {"unknown course", Reply::json(200, {{"verdict", "match"}, {"courseId", "c9"}, {"moduleId", "m4"}}), std::nullopt},
      {"not an object", Reply::json(200, {1, 2}), std::nullopt},
      {"error status", Reply::json(503, {{"error", {{"code", "busy"}, {"message", "later"}}}}), fail("[busy] later (503)")},
  };
  FileAnalysis file;
  file.name = "x.pdf";
  for (const auto& c : cases) {
    svc.on("POST", "/documents/auto-import/classify", c.reply);
    EXPECT_EQ(classify_remote(file, two_profiles_same_course()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tw::auto_import
