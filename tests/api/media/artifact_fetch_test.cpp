// Opening generated artifacts on a real database: every success is mirrored, any failed request
// answers the copy (videos and podcasts pointed at their media file, animated videos with the
// narration inlined), and the copy's own failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/media/media_fixture.hpp"
#include "core/encoding.hpp"
#include "db/caches.hpp"

namespace tw::api::test_media {
namespace {

const json kAnimArgs = {{"moduleId", "m 1"}, {"setId", "a/1"}};
const json kVideoArgs = {{"moduleId", "m"}, {"setId", "v"}};
const json kAnim = {{"title", "A"}, {"timeline", {{"audioUrl", "https://svc/a.mp3"}, {"steps", 2}}}};
constexpr const char* kAnimPath = "/modules/m%201/animvideos/a%2F1";

// The stored row: content (nullopt for NULL) and media path.
std::pair<std::optional<std::string>, std::optional<std::string>> stored_row(std::string_view kind, std::string_view set_id) {
  auto got = db::artifact_cache_get(kind, set_id);
  EXPECT_TRUE(got) << got.error();
  if (!got || !*got) return {};
  return {(*got)->content, (*got)->media_path};
}

TEST_F(MediaTest, ASuccessIsMirroredAndAnyFailureAnswersTheCopy) {
  svc.on("GET", kAnimPath, Reply::json(200, kAnim));
  ASSERT_EQ(call("get_animvideo", kAnimArgs), "ok " + kAnim.dump());
  // Stored under the raw ids, compact.
  EXPECT_EQ(stored_row("animvideo", "a/1").first, kAnim.dump());

  svc.on("GET", kAnimPath, Reply::json(404, kNotFoundBody));
  EXPECT_EQ(call("get_animvideo", kAnimArgs), "ok " + kAnim.dump());
  // A 2xx body that breaks off is a failure: the copy is answered and stays as it was.
  svc.on("GET", kAnimPath, Reply::chunked({R"({"title":)", R"("cut")"}).breaking_off());
  EXPECT_EQ(call("get_animvideo", kAnimArgs), "ok " + kAnim.dump());
  EXPECT_EQ(stored_row("animvideo", "a/1").first, kAnim.dump());
  go_offline();
  EXPECT_EQ(call("get_animvideo", kAnimArgs), "ok " + kAnim.dump());

  // Another kind's copy of the same set id is not this one's; without a copy the service's text.
  EXPECT_EQ(call("get_video", {{"moduleId", "m 1"}, {"setId", "a/1"}}), std::string("err ") + test::kNetworkText);
  // A reference copy is found by set id whatever kind it was fetched as.
  set_api_base_url(svc.base_url());
  svc.on("GET", "/modules/m/glossary/r", Reply::json(200, {{"terms", 3}}));
  ASSERT_EQ(call("get_reference", {{"moduleId", "m"}, {"kind", "glossary"}, {"setId", "r"}}), R"(ok {"terms":3})");
  go_offline();
  EXPECT_EQ(call("get_reference", {{"moduleId", "other"}, {"kind", "mindmap"}, {"setId", "r"}}), R"(ok {"terms":3})");

  // An empty 2xx body answers null and is stored as "null".
  set_api_base_url(svc.base_url());
  svc.on("GET", "/modules/m/podcasts/p", Reply::empty(200));
  EXPECT_EQ(call("get_podcast", {{"moduleId", "m"}, {"setId", "p"}}), "ok null");
  EXPECT_EQ(stored_row("podcast", "p").first, "null");
}

TEST_F(MediaTest, OfflineCopiesPointAtTheirMediaFile) {
  const std::string audio = std::string("ID3\x00\x01\xff narration", 15);
  auto audio_file = root / "narration.mp3";
  std::ofstream(audio_file, std::ios::binary) << audio;
  const std::string data_url =
      "data:audio/mpeg;base64," + base64_encode({reinterpret_cast<const unsigned char*>(audio.data()), audio.size()});

  svc.on("GET", kAnimPath, Reply::json(200, kAnim));
  ASSERT_EQ(call("get_animvideo", kAnimArgs), "ok " + kAnim.dump());
  ASSERT_TRUE(db::artifact_cache_put("animvideo", "a/1", "m 1", kAnim.dump(), audio_file.string()));
  // Online answers carry nothing added, and the fetch keeps the stored media path.
  EXPECT_EQ(call("get_animvideo", kAnimArgs), "ok " + kAnim.dump());
  EXPECT_EQ(stored_row("animvideo", "a/1").second, audio_file.string());

  go_offline();
  json inlined = kAnim;
  inlined["timeline"]["audioUrl"] = data_url;
  EXPECT_EQ(call("get_animvideo", kAnimArgs), "ok " + inlined.dump());
  std::filesystem::remove(audio_file);
  EXPECT_EQ(call("get_animvideo", kAnimArgs), "ok " + kAnim.dump());

  // Videos and podcasts get the stored path, file or not; other shapes go out as stored.
  struct OfflineCase {
    std::string command, kind, content;
    std::optional<std::string> media_path;
    std::string outcome;
  } cases[] = {
      {"get_video", "video", R"({"localMediaPath":"old","t":1})", "/v/file.mp4", R"(ok {"localMediaPath":"/v/file.mp4","t":1})"},
      {"get_video", "video", R"({"t":1})", std::nullopt, R"(ok {"t":1})"},
      {"get_podcast", "podcast", "[1,2]", "/p.mp3", "ok [1,2]"},
      {"get_animvideo", "animvideo", R"({"timeline":"text"})", audio_file.string(), R"(ok {"timeline":"text"})"},
      {"get_animvideo", "animvideo", R"({"title":"no timeline"})", audio_file.string(), R"(ok {"title":"no timeline"})"},
      {"get_reference", "reference", R"({"r":1})", "/ignored", R"(ok {"r":1})"},
      {"get_podcast", "podcast", R"({"a":)", "/p.mp3", "err EOF while parsing a value at line 1 column 5"},
  };
  for (const auto& c : cases) {
    execute("DELETE FROM artifact_cache");
    ASSERT_TRUE(db::artifact_cache_put(c.kind, "v", "m", c.content, c.media_path));
    json args = kVideoArgs;
    if (c.kind == "reference") args["kind"] = "practice";
    EXPECT_EQ(call(c.command, args), c.outcome) << c.command << " " << c.content;
  }
}

TEST_F(MediaTest, WithoutAUsableCopyTheFailureStands) {
  go_offline();
  // A row whose content is NULL is no copy: the service's error.
  execute("INSERT INTO artifact_cache (kind, set_id, module_id, content, media_path) VALUES ('video', 'v', 'm', NULL, '/f')");
  EXPECT_EQ(call("get_video", kVideoArgs), std::string("err ") + test::kNetworkText);
  set_api_base_url(svc.base_url());
  svc.on("GET", "/modules/m/videos/v", Reply::json(404, kNotFoundBody));
  EXPECT_EQ(call("get_video", kVideoArgs), kReadable404);
  // Without a database the read's own error replaces the service's.
  db::reset_db_for_test();
  EXPECT_EQ(call("get_video", kVideoArgs), "err db not initialised");
  go_offline();
  EXPECT_EQ(call("get_video", kVideoArgs), "err db not initialised");
}

TEST_F(MediaTest, AReplyThatArrivesAfterAUserSwitchIsNotMirrored) {
  // The service answers only once another user's database has been opened.
  svc.on("GET", "/modules/m/videos/v", [](const test::Recorded&) {
    EXPECT_TRUE(db::open_scope_db("other-user"));
    return Reply::json(200, {{"t", 1}});
  });
  EXPECT_EQ(call("get_video", kVideoArgs), R"(ok {"t":1})");
  EXPECT_EQ(stored_row("video", "v").first, std::nullopt);
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  EXPECT_EQ(stored_row("video", "v").first, std::nullopt);
}

}  // namespace
}  // namespace tw::api::test_media
