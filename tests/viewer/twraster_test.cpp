// The raster scheme: request paths and queries, the seven headers on every answer, and real tiles
// fetched through the headless host's scheme table from a real pool.
#include "shell/twraster.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <thread>

#include "leafmill/pdf_from_objects.hpp"
#include "shell/headless_host.hpp"
#include "viewer/raster_open.hpp"
#include "viewer/raster_sessions.hpp"
#include "viewer/raster_wait.hpp"
#include "viewer_test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Turns a request into one line, such as "s7 p1 t65536 0,0,256,256 quick", so that a table row can
// check every parsed field at once. A refused path gives "malformed".
std::string parsed(std::string_view path, std::optional<std::string_view> query = std::nullopt) {
  auto request = parse_raster_request(path, query);
  if (!request) return "malformed";
  const auto& w = request->want.key;
  std::string text = fmt::format("s{} p{} t{}", request->session, leafmill::page_number(w), w.tag);
  if (w.tile) text += fmt::format(" {},{},{},{}", w.tile->x, w.tile->y, w.tile->width, w.tile->height);
  if (w.quick) text += " quick";
  if (request->want.visible) text += " visible";
  return text;
}

// Slashes at either end are ignored, but an empty segment in the middle is refused. A leading + is
// accepted, a bare + or a percent escape is not, and zero is refused for the page, the tag and a
// tile's width.
TEST(TwrasterPaths, ThreeOrSevenDecimalSegments) {
  // The large numbers sit on limits. Page 18446744073709551615 is 2^64 - 1 and passes, one more
  // does not fit. Tag 1152921504606846975 is 2^60 - 1, the last value below the flag bits; the
  // three flagged tags are 2^60, 2^61 and 2^63, each plus 65536, and only the first is accepted.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/7/1/65536", "s7 p1 t65536"},
      {"//7/1/65536/", "s7 p1 t65536"},
      {"/7//1/65536", "malformed"},
      {"/7/1/65536/0/0/256/256", "s7 p1 t65536 0,0,256,256"},
      {"/7/1/65536/0/0/0/256", "malformed"},
      {"/7/1/65536/0/0/256", "malformed"},
      {"/7/+1/65536", "s7 p1 t65536"},
      {"/7/-1/65536", "malformed"},
      {"/7/1/6.5", "malformed"},
      {"/7/0/65536", "malformed"},
      {"/7/1/0", "malformed"},
      // 32-bit ids and tile numbers are never cut: 2^32 + 7 would name session 7.
      {"/4294967295/1/65536", "s4294967295 p1 t65536"},
      {"/4294967303/1/65536", "malformed"},
      {"/7/1/65536/0/0/4294967296/1", "malformed"},
      {"/7/1/65536/4294967297/0/1/1", "malformed"},
      {"/7/1/65536/0/0/1/4294967295", "s7 p1 t65536 0,0,1,4294967295"},
      // Bit 60 asks for an isolated render; the flag bits above it are reserved.
      {"/7/1/1152921504606912512", "s7 p1 t1152921504606912512"},
      {"/7/1/2305843009213759488", "malformed"},
      {"/7/1/9223372036854841344", "malformed"},
      {"/7/1/1152921504606846975", "s7 p1 t1152921504606846975"},
      {"/7/18446744073709551615/65536", "s7 p18446744073709551615 t65536"},
      {"/7/18446744073709551616/65536", "malformed"},
      {"/7/%31/65536", "malformed"},
      {"/7/+/65536", "malformed"},
      {"/", "malformed"},
      {"", "malformed"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.path), c.expected) << c.path;
}

// The query is split at & and one item must equal "quick" exactly, so a value, another case or a
// longer word does not count. Empty items, as in "a&&b" or "quick&", do no harm.
TEST(TwrasterPaths, QuickIsOneBareQueryItem) {
  const struct {
    const char* query;
    bool quick;
  } cases[] = {{"quick", true}, {"foo=1&quick", true}, {"quick&", true}, {"quick=1", false}, {"QUICK", false},
               {"", false}, {"quickly", false}, {"a&&b", false}};
  for (const auto& c : cases) EXPECT_EQ(wants_quick(c.query), c.quick) << c.query;
  EXPECT_EQ(parsed("/7/1/65536", "foo=1&quick"), "s7 p1 t65536 quick");
  EXPECT_EQ(parsed("/7/1/65536"), "s7 p1 t65536");
}

class Fetches : public ::testing::Test {
 protected:
  // Sessions live in a registry outside the fixture, so without this the ids a test inserts would
  // still be taken in the next one. It runs before the host member is destroyed.
  void TearDown() override { viewer::close_every_raster_session_for_test(); }
  // "STATUS x-w x-h x-ms LENGTH" with the headers checked on the way: the app's page may read the
  // answer when it asked (`allowed`), nobody else ever.
  static std::string summary(SchemeResponse response, bool allowed = false) {
    // The comparison below goes position by position, so the order of these headers is part of
    // what is checked.
    HeaderList fixed = {{"Content-Type", "application/octet-stream"},
                        {"Access-Control-Expose-Headers", "x-w, x-h, x-ms"},
                        {"Cache-Control", "no-store"}};
    // The allowing header comes second, right after Content-Type. With `allowed` false the exact
    // count below also proves that it is absent.
    if (allowed) fixed.insert(fixed.begin() + 1, {"Access-Control-Allow-Origin", "twapp://localhost"});
    // The 3 are x-w, x-h and x-ms, whose values vary and are put into the text instead.
    EXPECT_EQ(response.headers.size(), fixed.size() + 3);
    EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), response.headers.begin()));
    const auto& body = std::get<std::vector<std::uint8_t>>(response.body);
    std::string text = fmt::format("{} {} {} {} {}", response.status, *response.header("x-w"), *response.header("x-h"),
                                   *response.header("x-ms"), body.size());
    // Statuses 500 and 413 carry a message, which is appended after its length: "500 0 0 0 16 no
    // such document", where 16 is the length of the message. Other bodies show as a length alone.
    if (response.status == 500 || response.status == 413) text += " " + std::string(body.begin(), body.end());
    return text;
  }
  HeadlessHost host;
};

// No session 7 exists, so the three answers show the order of the checks: the caller is refused
// with 403 and a bad path with 400 before a missing session could give 500.
TEST_F(Fetches, RefusalsAndUnknownSessionsCarryTheHeadersWithZeros) {
  EXPECT_EQ(summary(host.fetch("twraster://localhost/7/1/65536", "pdf")), "403 0 0 0 0");
  EXPECT_EQ(summary(host.fetch("twraster://localhost/7//1/65536")), "400 0 0 0 0");
  EXPECT_EQ(summary(host.fetch("twraster://localhost/7/1/65536")), "500 0 0 0 16 no such document");
}

TEST_F(Fetches, OnlyTheAppsOwnPageMayReadARaster) {
  // Nothing renders in a held session, so an accepted request stays waiting until the test drops
  // its want.
  auto session = viewer::test::held_session(2);
  ASSERT_TRUE(viewer::raster_session_insert(902, "held.pdf", session));
  auto from = [](std::string origin) {
    // The raw handler is called rather than the host, so that the test can choose the Origin
    // header.
    return handle_twraster_request(true, SchemeRequest{"twraster://localhost/902/1/65536", "main", {{"Origin", origin}}});
  };
  // A sandboxed frame of the app's page sends "null"; none of these lists a want.
  for (std::string origin : {"null", "http://127.0.0.1:8080", "twapp://localhost.evil.example", "twapp://LOCALHOST",
                             "twfile://localhost", ""})
    EXPECT_EQ(summary(from(origin)), "403 0 0 0 0") << origin;
  {
    // The want list is shared with request threads and is read under the state lock. It being
    // empty shows that the refusals came before any want was added.
    std::lock_guard guard(session->state_lock.raw());
    EXPECT_TRUE(session->state.wants.empty());
  }
  // Even a malformed path carries the allowing header when the app's page asks, so the page can
  // read the status.
  EXPECT_EQ(summary(handle_twraster_request(true, SchemeRequest{"twraster://localhost/7//1", "main", {{"Origin", "twapp://localhost"}}}),
                    true),
            "400 0 0 0 0");
  // The handler blocks until its want is settled, so it needs a thread of its own while this one
  // changes the list.
  auto waiting = std::async(std::launch::async, [&] { return summary(from("twapp://localhost"), true); });
  // The want must be listed before the list is emptied. Otherwise the clearing could run first and
  // the request would add its want afterwards, with nobody left to drop it.
  ASSERT_TRUE(viewer::test::until_listed(*session, viewer::make_want(1, 65536).key));
  viewer::raster_set_wants(*session, {});
  EXPECT_EQ(waiting.get(), "410 0 0 0 0");
}

// Goes through the host's scheme table this time. The waiting request adds its own want, and
// replacing the list without it ends the wait with 410.
TEST_F(Fetches, AWaitingRequestIsGoneOnceItsWantIsReplaced) {
  auto session = viewer::test::held_session(2);
  ASSERT_TRUE(viewer::raster_session_insert(901, "held.pdf", session));
  auto waiting = std::async(std::launch::async, [this] { return summary(host.fetch("twraster://localhost/901/2/65536?quick")); });
  ASSERT_TRUE(viewer::test::until_listed(*session, viewer::make_want(2, 65536, std::nullopt, false, true).key));
  {
    std::lock_guard guard(session->state_lock.raw());
    ASSERT_EQ(session->state.wants.size(), 1u);
    EXPECT_TRUE(session->state.wants[0].key.quick);
    // A want added by a fetch is not marked visible; here only the page's list of wants would say
    // so.
    EXPECT_FALSE(session->state.wants[0].visible);
  }
  viewer::raster_set_wants(*session, {});
  EXPECT_EQ(waiting.get(), "410 0 0 0 0");
}

TEST_F(Fetches, TilesOfARealPoolMatchItsWholePageRaster) {
  if (!std::filesystem::exists(viewer::test::corpus_pdf("pdfjs/sizes.pdf"))) GTEST_SKIP() << "no corpus";
  viewer::test::DataFolder data;
  auto opened = viewer::raster_open_task(data.add("pdfjs/sizes.pdf").string(), std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  const auto id = opened->id;
  // The tile is listed as visible before it is fetched, so the fetch finds its want already there.
  viewer::raster_set_wants(*viewer::raster_session_get(id), {{1, 65536, leafmill::TileRect{256, 256, 256, 256}, true, false}});
  auto tile = host.fetch(fmt::format("twraster://localhost/{}/1/65536/256/256/256/256", id));
  // The whole page is rendered as a separate job at the same scale, which gives an independent
  // picture to cut the tile from.
  auto page = viewer::raster_wait(id, viewer::make_want(1, 65536));
  ASSERT_TRUE(page);
  const auto& whole = std::get<viewer::RasterReady>(*page);
  // This has to come before the summary, which takes the response by move and leaves no body to
  // compare.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(tile.body), viewer::test::crop(whole, {256, 256, 256, 256}));
  // The first 12 characters are "200 256 256 ", which stops short of the render time, a value that
  // differs between runs.
  EXPECT_EQ(summary(std::move(tile)).substr(0, 12), "200 256 256 ");
  viewer::raster_session_close(id);
  EXPECT_EQ(summary(host.fetch(fmt::format("twraster://localhost/{}/1/65536", id))), "500 0 0 0 16 no such document");
}

TEST_F(Fetches, ARasterLargerThanTheBudgetIsRefusedAtOnceWithoutAJob) {
  // A Letter page on a machine of 8 GiB: 96 MiB may wait in the session. At scale 10 the page is
  // 6120 x 7920 pixels; a tag with bit 60 set asks for the largest page the limits allow.
  viewer::test::DataFolder data;
  const auto file = data.app() / "letter.pdf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the open reads it. The page has no MediaBox and inherits 612 x 792 from its parent.
  std::ofstream(file) << leafmill_test::pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                                                          "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
                                                          "<< /Type /Page /Parent 2 0 R >>"});
  // The variable is needed only while the document opens. It is removed straight after, and the
  // later refusals still name the budget of 96 MiB, which is 100663296 bytes.
  setenv("TW_RASTER_MACHINE", "8x4", 1);
  auto opened = viewer::raster_open_task(file.string(), std::nullopt);
  unsetenv("TW_RASTER_MACHINE");
  ASSERT_TRUE(opened) << opened.error();
  const auto session = viewer::raster_session_get(opened->id);
  const auto fetch = [&](std::string_view rest) { return summary(host.fetch(fmt::format("twraster://localhost/{}/{}", opened->id, rest))); };
  const auto refused = [](std::string_view size, std::string_view budget) {
    // The body length is part of the expected text, so this wording must match the refusal
    // character for character.
    const auto text = fmt::format("the raster of page 1 at this scale would be {} pixels, more than the {} bytes this document may hold", size, budget);
    return fmt::format("413 0 0 0 {} {}", text.size(), text);
  };
  // Tag 655360 is scale 10. At 4 bytes a pixel, 6120 x 7920 needs 193881600 bytes, almost twice
  // the budget.
  EXPECT_EQ(fetch("1/655360"), refused("6120x7920", "100663296"));
  // The height stops at 8192, and the width follows the page's shape: 8192 x 612 / 792 is about
  // 6330.2, which becomes 6331.
  EXPECT_EQ(fetch("1/" + std::to_string((std::uint64_t{1} << 60) + 65536)), refused("6331x8192", "100663296"));
  {
    std::lock_guard guard(session->state_lock.raw());
    EXPECT_TRUE(session->state.wants.empty());
  }
  {
    // The lease and the queue guard end with this block. The next fetch renders through the same
    // pool and could not go on while they were held.
    const auto lease = session->lock_pool();
    auto& queue = *lease->pool().queue;
    std::lock_guard guard(queue.lock);
    EXPECT_TRUE(queue.wanted.empty());
    EXPECT_TRUE(queue.pending.empty());
  }
  EXPECT_EQ(fetch("1/65536").substr(0, 12), "200 612 792 ");  // what fits is drawn

  // A tile's size does not depend on its page: a budget of 1000 bytes holds no 100 x 100 tile.
  auto small = viewer::test::held_session(2, 1000);
  ASSERT_TRUE(viewer::raster_session_insert(903, "held.pdf", small));
  // A 100 x 100 tile needs 40000 bytes against a budget of 1000. The held pool could never finish
  // a job, so an answer at all shows that the refusal came without one.
  EXPECT_EQ(summary(host.fetch("twraster://localhost/903/1/65536/0/0/100/100")), refused("100x100", "1000"));
  std::lock_guard guard(small->state_lock.raw());
  EXPECT_TRUE(small->state.wants.empty());
}

}  // namespace
}  // namespace tw
