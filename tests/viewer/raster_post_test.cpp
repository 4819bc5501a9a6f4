// Posting rasters to the calling web view, through the dispatcher and the headless host (which
// records each post), on sessions whose pool work the test holds: the test delivers the renders.
#include <gtest/gtest.h>

#include <future>

#include "json/json.hpp"
#include "shell/dispatcher.hpp"
#include "shell/headless_host.hpp"
#include "support/dispatched_reply.hpp"
#include "viewer/raster_post.hpp"
#include "viewer/raster_sessions.hpp"
#include "viewer_test_support.hpp"

namespace tw::viewer {
namespace {

// The number comes back as "raster" in the descriptors expected below.
constexpr std::uint32_t kPostId = 910;

// Expects a JSON reply; `std::get` throws if a successful reply holds anything else.
std::string reply_text(const Reply& reply) {
  if (!reply) return "err " + reply.error();
  return "ok " + std::get<nlohmann::json>(*reply).dump();
}

TEST(RasterPostDescriptor, IsCompactWithSortedKeysAndTheTileOrNull) {
  struct Case {
    std::uint32_t id;
    Want want;
    RasterReady raster;
    const char* text;
  };
  // The rasters carry no pixels, as the descriptor is built from the want and the raster's sizes
  // and time. The fourth argument of `make_want`, visibility, does not appear in the text; the
  // fifth appears as "quick".
  const Case cases[] = {
      {1, make_want(3, 65536, std::nullopt, false, false), {{}, 200, 300, 12},
       R"({"height":300,"millis":12,"page":3,"quick":false,"raster":1,"tag":65536,"tile":null,"width":200})"},
      {7, make_want(2, 131072, leafmill::TileRect{256, 512, 128, 64}, true, true), {{}, 128, 64, 0},
       R"({"height":64,"millis":0,"page":2,"quick":true,"raster":7,"tag":131072,"tile":[256,512,128,64],"width":128})"},
  };
  for (const auto& c : cases) EXPECT_EQ(raster_post_descriptor(c.id, c.want, c.raster), c.text);
}

// No worker renders for this session. A post lists its want and waits, the test delivers an
// outcome, and the waiting call then hands the raster to the host, which records it.
class RasterPosts : public ::testing::Test {
 protected:
  void SetUp() override {
    set_host(&host);
    ASSERT_TRUE(raster_session_insert(kPostId, "held.pdf", session));
  }
  // The host is a member that dies with the fixture, so the global pointer to it is cleared, after
  // the sessions are closed.
  void TearDown() override {
    close_every_raster_session_for_test();
    set_host(nullptr);
  }

  // Calls pdf_raster_post through the dispatcher as web view `webview` did.
  std::future<Reply> post(nlohmann::json args, std::string webview = "main") {
    // The label is set before dispatching, since it decides which web view gets the raster. The
    // callback holds `webview` by reference, so it has to run before `post` returns.
    return tw::test::reply_future("pdf_raster_post", std::move(args), [&](Call& call) {
      call.webview = std::move(webview);
      EXPECT_TRUE(dispatch_command(call));
    });
  }
  // Posts `want` and renders it once the call has listed it.
  std::string post_rendered(const nlohmann::json& want_json, const Want& want, std::string webview = "main") {
    // The order matters: the call has to list its want before the outcome is delivered, and `get`
    // comes last because the reply waits for that outcome.
    auto reply = post({{"id", kPostId}, {"want", want_json}}, std::move(webview));
    if (!test::until_listed(*session, want.key)) return "never listed";
    EXPECT_TRUE(session->deliver(test::rendered(want, 200, 300, 12)));
    return reply_text(reply.get());
  }
  // Counts under the state lock, as a waiting call may be changing the list from another thread.
  std::size_t listed_wants() {
    std::lock_guard guard(session->state_lock.raw());
    return session->state.wants.size();
  }

  HeadlessHost host;
  std::shared_ptr<RasterSession> session = test::held_session(4);
};

TEST_F(RasterPosts, AReadyRasterIsPostedToTheCallingWebViewWithItsDescriptor) {
  const Want page3 = make_want(3, 65536, std::nullopt, true, false);
  // The array form gives page, tag, tile and visibility by position; the call below names its
  // fields and leaves out the flags.
  EXPECT_EQ(post_rendered(nlohmann::json::parse("[3, 65536, null, true]"), page3), "ok true");
  const Want tile = make_want(1, 65536, leafmill::TileRect{0, 0, 200, 300}, false, false);
  EXPECT_EQ(post_rendered({{"page", 1}, {"tag", 65536}, {"tile", {0, 0, 200, 300}}}, tile, "reader-pane"), "ok true");
  // The last number is the size of the pixels: 200 * 300 * 4 = 240000 bytes.
  const std::vector<RecordedRasterPost> expected = {
      {"main", R"({"height":300,"millis":12,"page":3,"quick":false,"raster":910,"tag":65536,"tile":null,"width":200})",
       240000},
      {"reader-pane",
       R"({"height":300,"millis":12,"page":1,"quick":false,"raster":910,"tag":65536,"tile":[0,0,200,300],"width":200})",
       240000},
  };
  EXPECT_EQ(host.raster_posts(), expected);
  // Each posted raster has taken its want off the list.
  EXPECT_EQ(listed_wants(), 0u);
}

TEST_F(RasterPosts, NothingIsPostedWhenTheRasterDoesNotComeOut) {
  // A want replaced while the call waits: false, not an error.
  auto replaced = post({{"id", kPostId}, {"want", {2, 65536}}});
  // Replacing the list before the want is on it would let the call add it afterwards and wait for
  // a raster that is not coming.
  ASSERT_TRUE(test::until_listed(*session, make_want(2, 65536).key));
  raster_set_wants(*session, {});
  EXPECT_EQ(reply_text(replaced.get()), "ok false");

  auto failed = post({{"id", kPostId}, {"want", {4, 65536}}});
  ASSERT_TRUE(test::until_listed(*session, make_want(4, 65536).key));
  // A failed render is an outcome too: it ends the wait, and its message becomes the error of the
  // call.
  ASSERT_TRUE(session->deliver(leafmill::message_outcome("the page could not be drawn", make_want(4, 65536).key)));
  EXPECT_EQ(reply_text(failed.get()), "err the page could not be drawn");

  // Page 0 and tag 0 are never scheduled: false at once, nothing listed.
  EXPECT_EQ(reply_text(post({{"id", kPostId}, {"want", {0, 65536}}}).get()), "ok false");
  EXPECT_EQ(reply_text(post({{"id", kPostId}, {"want", {{"page", 3}, {"tag", 0}}}}).get()), "ok false");
  EXPECT_EQ(listed_wants(), 0u);

  // No session has this id, which is an error, unlike a want that is merely dropped.
  EXPECT_EQ(reply_text(post({{"id", 4242}, {"want", {1, 65536}}}).get()), "err no such document");
  EXPECT_EQ(reply_text(post({{"id", kPostId}}).get()).rfind("err invalid args `want` for command `pdf_raster_post`", 0),
            0u);
  // An array with the page alone is too short to be a want and is refused while the arguments are
  // read.
  EXPECT_EQ(reply_text(post({{"id", kPostId}, {"want", nlohmann::json::array({1})}}).get()).rfind("err invalid args `want`", 0), 0u);
  // None of the calls above, whether answered false or with an error, reached the host.
  EXPECT_TRUE(host.raster_posts().empty());
}

TEST_F(RasterPosts, AHostThatCannotQueueOrDropsTheJobFailsTheCall) {
  const Want page1 = make_want(1, 65536, std::nullopt, false, false);
  // The host turns the job down at once, and its text becomes the error of the call.
  host.refuse_raster_posts("the event loop has ended");
  EXPECT_EQ(post_rendered({1, 65536}, page1), "err the event loop has ended");
  // The refusal is lifted first, so the next error can only come from the dropped job.
  host.refuse_raster_posts(std::nullopt);
  host.drop_raster_posts(true);
  // Here the host takes the job but destroys it without running it. That closes the channel the
  // call waits on, so the call ends with an error and does not hang.
  EXPECT_EQ(post_rendered({1, 65536}, page1), "err receiving on a closed channel");
  EXPECT_TRUE(host.raster_posts().empty());
  // The failed posts consumed their rasters: nothing is left stored for the want.
  std::lock_guard guard(session->state_lock.raw());
  // A raster is taken out of the session before the host is asked, so a failed post does not put
  // it back; the page has to be rendered again.
  EXPECT_EQ(session->state.stored_bytes, 0u);
}

}  // namespace
}  // namespace tw::viewer
