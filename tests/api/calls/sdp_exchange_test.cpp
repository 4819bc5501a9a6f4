// call_sdp_exchange against a fake realtime endpoint on loopback: the exact request, the answers it
// maps, and the refusals that send nothing.
#include <gtest/gtest.h>

#include "api/calls/calls_fixture.hpp"
#include "api/calls/realtime_base.hpp"

namespace tw::api::test_calls {
namespace {

const std::string kOffer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=\xc3\xa9\r\na=x: y \r\n";
const std::string kAnswer = "v=0\r\no=- 9 9 IN IP4 10.0.0.1\r\n";

class SdpExchangeTest : public CallsTest {
 protected:
  void SetUp() override {
    CallsTest::SetUp();
    calls::set_realtime_base_url_for_test(realtime.base_url());
  }
  void TearDown() override {
    calls::set_realtime_base_url_for_test(std::nullopt);
    CallsTest::TearDown();
  }
  std::string exchange() { return call("call_sdp_exchange", {{"offerSdp", kOffer}}); }

  test::FakeService realtime;
};

TEST_F(SdpExchangeTest, TheOfferGoesOutByteForByteWithTheSecretAndNothingElse) {
  // The secret call_start kept.
  svc.on("POST", "/modules/m/call/start", Reply::json(200, {{"clientSecret", "ek_1"}}));
  ASSERT_EQ(call("call_start", {{"moduleId", "m"}, {"resourceDocumentIds", json::array()}}), "ok {}");
  realtime.on("POST", "/v1/realtime/calls", Reply::text(201, kAnswer, "application/sdp"));
  EXPECT_EQ(exchange(), "ok " + json(kAnswer).dump());
  auto sent = realtime.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/realtime/calls");
  EXPECT_EQ(sent[0].body, kOffer);
  EXPECT_EQ(sent[0].header_names(),
            (std::vector<std::string>{"Host", "Accept", "Authorization", "Content-Type", "Content-Length"}));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ek_1");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/sdp");

  // Statuses outside 2xx name the status only; a 401 is not refreshed; the secret stays for the next.
  struct StatusCase {
    Reply reply;
    std::string outcome;
  } cases[] = {
      {Reply::json(400, {{"error", {{"message", "bad sdp"}}}}), "err openai sdp exchange failed (400)"},
      {Reply::json(401, {{"error", "expired"}}), "err openai sdp exchange failed (401)"},
      {Reply::empty(200), "ok \"\""},
  };
  for (const auto& c : cases) {
    realtime.on("POST", "/v1/realtime/calls", c.reply);
    EXPECT_EQ(exchange(), c.outcome);
  }
  EXPECT_TRUE(svc.requests_to("POST", "/auth/refresh").empty());
  EXPECT_EQ(calls::call_secret(), "ek_1");

  // An empty secret is sent like any other.
  calls::store_call_secret("");
  realtime.clear_requests();
  EXPECT_EQ(exchange(), "ok \"\"");
  ASSERT_EQ(realtime.requests().size(), 1u);
  EXPECT_EQ(realtime.requests()[0].header("Authorization"), "Bearer");
}

TEST_F(SdpExchangeTest, RefusalsSendNothing) {
  EXPECT_EQ(exchange(), "err no active call session");
  calls::store_call_secret("ek\r\nX-Forged: 1");
  EXPECT_EQ(exchange(), "err failed to parse header value");
  calls::store_call_secret("ek_1");
  EXPECT_EQ(call("call_sdp_exchange", json::object()),
            "err invalid args `offerSdp` for command `call_sdp_exchange`: command call_sdp_exchange missing required key "
            "offerSdp");
  // The realtime address must be https, or http to this machine.
  calls::set_realtime_base_url_for_test("http://example.com");
  EXPECT_TRUE(exchange().starts_with("err ")) << exchange();
  EXPECT_TRUE(realtime.requests().empty());
  // The built-in address of a test build is a loopback port nothing listens on; with any other the
  // test stops here, before an offer and a secret could leave the machine.
  calls::set_realtime_base_url_for_test(std::nullopt);
  ASSERT_EQ(calls::realtime_base_url(), "http://127.0.0.1:9");
  EXPECT_TRUE(exchange().starts_with("err ")) << exchange();
}

}  // namespace
}  // namespace tw::api::test_calls
