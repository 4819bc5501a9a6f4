// The time zone: trimmed, limited to 64 bytes, sent only when it differs from the last accepted one.
#include "profile_fixture.hpp"

namespace tw::api::profile::testing {
namespace {

// Checks when set_user_timezone contacts the service and when it answers by itself: true means the
// zone was sent and accepted, false that nothing was sent. The decision rests on the kv row under
// this key, which is written only after an accepted request. Tests seed or read that row and
// compare it with the recorded PUT bodies.
constexpr const char* kSent = "me.timezone.sent";

class TimeZone : public ProfileTest {
 protected:
  void SetUp() override {
    // The base must run first: it opens the database and points the API at the service. The
    // reply's content never shows in the answer, which is a plain true.
    ProfileTest::SetUp();
    svc.on("PUT", "/me/timezone", Reply::json(200, {{"ignored", true}}));
  }
  std::string set_zone(const std::string& zone) { return call("set_user_timezone", {{"timezone", zone}}); }
  std::vector<std::string> sent_bodies() {
    std::vector<std::string> out;
    for (const auto& r : svc.requests_to("PUT", "/me/timezone")) out.push_back(r.body);
    return out;
  }
};

TEST_F(TimeZone, ChangedZoneIsSentOnceAndKept) {
  EXPECT_EQ(set_zone("  Europe/Berlin "), "ok true");
  EXPECT_EQ(stored(kSent), "Europe/Berlin");
  EXPECT_EQ(set_zone("Europe/Berlin"), "ok false") << "unchanged";
  EXPECT_EQ(set_zone("europe/berlin"), "ok true") << "compared byte for byte";
  EXPECT_EQ(stored(kSent), "europe/berlin");
  EXPECT_EQ(sent_bodies(), (std::vector<std::string>{R"({"timezone":"Europe/Berlin"})",
                                                     R"({"timezone":"europe/berlin"})"}));
}

TEST_F(TimeZone, EmptyOrLongZonesAnswerFalseWithNothingSent) {
  store(kSent, "Asia/Tokyo");
  std::string e_acute = "\xc3\xa9";
  std::string thirty_three_e;
  // 33 characters of two bytes make 66 bytes, over the limit of 64, which shows that bytes are
  // counted and not characters.
  for (int i = 0; i < 33; ++i) thirty_three_e += e_acute;
  for (const std::string& zone : {std::string(""), std::string(" \t\n"), std::string("\u00a0\u3000"),
                                  std::string(65, 'z'), thirty_three_e})
    EXPECT_EQ(set_zone(zone), "ok false") << zone;
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(stored(kSent), "Asia/Tokyo");

  // The argument has 66 bytes but 64 after trimming, so the length must be measured on the trimmed
  // zone.
  EXPECT_EQ(set_zone(" " + std::string(64, 'z') + " "), "ok true") << "64 bytes after trimming";
  EXPECT_EQ(stored(kSent), std::string(64, 'z'));
}

TEST_F(TimeZone, FailedRequestKeepsTheStoredZone) {
  store(kSent, "Asia/Tokyo");
  svc.on("PUT", "/me/timezone", Reply::json(500, {{"error", {{"code", "server"}, {"message", "down"}}}}));
  EXPECT_EQ(set_zone("Europe/Berlin"), "err [server] down (500)");
  EXPECT_EQ(stored(kSent), "Asia/Tokyo");
  go_offline();
  EXPECT_EQ(set_zone("Europe/Berlin"), std::string("err ") + kNetwork);
  EXPECT_EQ(stored(kSent), "Asia/Tokyo");
}

TEST_F(TimeZone, WithoutADatabaseEveryUsableZoneIsSent) {
  // With no database there is no last zone to compare with, so the same zone is sent twice.
  db::reset_db_for_test();
  EXPECT_EQ(set_zone("Europe/Berlin"), "ok true");
  EXPECT_EQ(set_zone("Europe/Berlin"), "ok true");
  EXPECT_EQ(sent_bodies().size(), 2u);
}

// Accepted after another user signed in: answered, but stored in neither database.
TEST_F(TimeZone, ZoneAcceptedAcrossAUserSwitchIsNotStored) {
  // The handler runs while the request is out, so the scope changes between the command's start
  // and its attempt to store the zone.
  svc.on("PUT", "/me/timezone", [](const test::Recorded&) {
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::empty(204);
  });
  EXPECT_EQ(set_zone("Europe/Berlin"), "ok true");
  EXPECT_EQ(stored(kSent), "<none>") << "the new user's database";
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  EXPECT_EQ(stored(kSent), "<none>");
}

}  // namespace
}  // namespace tw::api::profile::testing
