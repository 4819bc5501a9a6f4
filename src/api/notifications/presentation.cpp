/*
 * Turns one push message into what the user and the page see. A dismiss instruction in the
 * message's data goes to the page alone; any other message is offered as a system notification and
 * then sent to the page together with its route. Both branches record the id first, so a message
 * that arrives twice is presented once, and both emit through the same event window.
 */
#include "api/notifications/notification_pace.hpp"
#include "api/notifications/notification_route.hpp"
#include "api/notifications/push_message.hpp"
#include "core/json_or_null.hpp"

namespace tw::api::notifications {

std::optional<nlohmann::json> dismiss_instruction(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kind");
  // A kind that is not text compares unequal here, so it is simply no dismissal.
  if (kind == value.end() || *kind != "dismiss") return std::nullopt;
  auto question = value.find("questionId");
  auto ids = value.find("notificationIds");
  // A missing questionId becomes null and a missing notificationIds an empty list; values that are
  // there pass through with whatever type they have.
  return nlohmann::json{{"questionId", question == value.end() ? nlohmann::json() : *question},
              {"notificationIds", ids == value.end() ? nlohmann::json::array() : *ids}};
}

namespace {

nlohmann::json new_notification_payload(const PushMessage& message) {
  const nlohmann::json none;
  const nlohmann::json& data = message.data ? *message.data : none;
  nlohmann::json kind;
  if (data.is_object())
    if (auto k = data.find("kind"); k != data.end() && k->is_string()) kind = *k;
  auto route = notification_route(data);
  auto notification_id = notification_id_text(data);
  return nlohmann::json{{"id", message.id},
              {"route", json_or_null(route)},
              {"kind", std::move(kind)},
              {"notificationId", json_or_null(notification_id)}};
}

}  // namespace

EventWindow& notification_events() {
  static auto* window = new EventWindow;  // never destroyed: detached senders may use it during exit
  return *window;
}

void present_push_message(const PushMessage& message) {
  if (message.data) {
    if (auto dismiss = dismiss_instruction(*message.data)) {
      if (note_message_seen(message.id)) notification_events().emit("notification:dismiss", *dismiss);
      return;
    }
  }
  if (!note_message_seen(message.id)) return;
  // A notification that cannot be shown, or is held back by the pace, still counts as presented; the
  // page learns of it below.
  show_paced_notification(message.title, message.body);
  notification_events().emit("notification:new", new_notification_payload(message));
}

}  // namespace tw::api::notifications
