#pragma once
// The notification commands through their table, against the fake study service, signed in, with a
// real scope database in a temporary data root.
#include <string>

#include "api/notifications/notification_pace.hpp"
#include "api/notifications/notifications_commands.hpp"
#include "api/notifications/push_message.hpp"
#include "json/json.hpp"
#include "shell/headless_host.hpp"
#include "support/service_commands.hpp"

namespace tw::api::notifications::testing {

using nlohmann::json;
using test::Reply;

class NotificationsTest : public test::SignedInServiceTest {
 protected:
  static std::string call(std::string_view name, const json& args = json::object()) {
    return test::call_text(notifications_commands(), name, args);
  }
};

// Signed in (both tokens), with the headless host recording what is shown and emitted, no push id seen
// yet and the whole burst of notifications allowed.
class PresentingTest : public NotificationsTest {
 protected:
  void SetUp() override {
    NotificationsTest::SetUp();
    ASSERT_TRUE(net::store_refresh_token("ref-1"));
    forget_seen_push_ids_for_test();
    reset_notification_pace_for_test();
    set_host(&host);
  }
  void TearDown() override {
    set_host(nullptr);
    NotificationsTest::TearDown();
  }

  // The host's log as lines: "notification TITLE|BODY" or "event NAME PAYLOAD".
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (const auto& r : host.records()) {
      if (const auto* n = std::get_if<ShownNotification>(&r)) lines.push_back("notification " + n->title + "|" + n->body);
      else {
        const auto& e = std::get<RecordedEvent>(r);
        lines.push_back("event " + e.name + " " + e.payload_text);
      }
    }
    return lines;
  }

  HeadlessHost host;
};

}  // namespace tw::api::notifications::testing
