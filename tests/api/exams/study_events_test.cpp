// study_events_send: the batch is cleaned and capped before it goes out, tagged with the device.
#include <fmt/format.h>

#include "api/exams/exams_fixture.hpp"
#include "core/encoding.hpp"

namespace tw::api::test_exams {
namespace {

TEST_F(ExamsTest, StudyEventsWithoutAUsableEventSendNothing) {
  // Three inputs are not arrays, one is an empty array, and the last holds a number, a blank name,
  // a name that is no text and an event with no name.
  for (const json& events : {json::object(), json("x"), json(), json::array(),
                             json::array({1, json{{"name", " \t"}}, json{{"name", 5}}, json{{"moduleId", "m"}}})}) {
    EXPECT_EQ(call("study_events_send", {{"events", events}}), "ok null") << events;
  }
  // Checked once after the loop, as nothing clears the recorded requests in between.
  EXPECT_TRUE(svc.requests().empty());
}

// Cleaning comes before the cap. Slots 2 to 9 keep an empty name and are dropped, leaving 2 + 55 =
// 57 usable events, of which the first 50 go out, ending with e47. Capping first would have ended
// the batch at e39.
TEST_F(ExamsTest, StudyEventsAreCleanedAndCappedAtFifty) {
  svc.on("POST", "/telemetry/study-events", Reply::empty(204));
  json events = json::array();
  for (int i = 0; i < 10; ++i) events.push_back(json{{"name", ""}});
  // The name is trimmed, a module id that is not text becomes "", params that are not an object
  // become {}, and unknown keys are dropped.
  events[0] = {{"name", " quiz done\n"}, {"moduleId", 5}, {"params", {1}}, {"extra", true}};
  // Unlike the name, a text module id keeps its spaces, and nested params pass through unchanged.
  events[1] = {{"name", "opened"}, {"moduleId", " m 1 "}, {"params", {{"b", 2}, {"a", {{"z", 1}}}}}};
  for (int i = 0; i < 55; ++i) events.push_back(json{{"name", fmt::format("e{}", i)}});
  ASSERT_EQ(call("study_events_send", {{"events", events}}), "ok null");

  auto sent = svc.requests();
  ASSERT_EQ(sent.size(), 1u);
  json body = sent[0].json();
  EXPECT_EQ(body["platform"], "desktop");
  // The device is sent as a SHA-256 digest in unpadded base64url, not as plain text.
  EXPECT_EQ(body["clientId"], base64url_nopad(sha256("tarnwell:exam-machine")));
  const json& out = body["events"];
  ASSERT_EQ(out.size(), 50u);
  EXPECT_EQ(out[0].dump(), R"({"moduleId":"","name":"quiz done","params":{}})");
  EXPECT_EQ(out[1].dump(), R"({"moduleId":" m 1 ","name":"opened","params":{"a":{"z":1},"b":2}})");
  EXPECT_EQ(out[2]["name"], "e0");
  EXPECT_EQ(out[49]["name"], "e47");
}

TEST_F(ExamsTest, StudyEventsGoWithoutADeviceIdAndReportServiceErrorsReadably) {
  // With no readable machine id the batch still goes out, and clientId is sent as "" rather than
  // left out.
  platform::set_machine_id_paths_for_test({root / "no-such-file"});
  svc.on("POST", "/telemetry/study-events", Reply::json(200, {{"stored", 1}}));
  ASSERT_EQ(call("study_events_send", {{"events", {{{"name", "n"}}}}}), "ok null");
  EXPECT_EQ(svc.requests().at(0).json()["clientId"], "");

  svc.on("POST", "/telemetry/study-events", Reply::json(429, {{"error", {{"code", "slow_down"}, {"message", "Later"}}}}));
  EXPECT_EQ(call("study_events_send", {{"events", {{{"name", "n"}}}}}), "err [slow_down] Later (429)");
}

}  // namespace
}  // namespace tw::api::test_exams
