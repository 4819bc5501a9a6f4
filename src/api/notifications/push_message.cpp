/*
 * Reads a push message member by member from JSON, either from a reader the caller already holds
 * or from a text.
 */
#include "api/notifications/push_message.hpp"

#include "core/json_read.hpp"

namespace tw::api::notifications {

void read_push_message(json::In& in, PushMessage& message) {
  // The position in this table is the number the switch below receives, so the two must change
  // together.
  static constexpr json::Field kFields[] = {{"id"}, {"title"}, {"body"}, {"data", true}};
  in.record("struct PushMessage", kFields, false, [&](std::size_t i) {
    switch (i) {
      case 0: message.id = in.i64(); break;
      case 1: message.title = in.string(); break;
      case 2: message.body = in.string(); break;
      case 3:
        if (in.take_null()) message.data.reset();
        else message.data = in.value();
        break;
    }
  });
}

Result<PushMessage> parse_push_message(std::string_view text) {
  PushMessage message;
  auto read = json::read_text(json::body_or_null(text), [&](json::In& in) { read_push_message(in, message); });
  // A message filled only in part is discarded here with the error.
  if (!read) return fail(std::move(read.error()));
  return message;
}

}  // namespace tw::api::notifications
