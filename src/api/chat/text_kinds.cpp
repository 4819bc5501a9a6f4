// The writer, assignment and chat streams' handlers: text members with defaults, or the record passed
// on whole (assignment).
#include <iostream>

#include "api/chat/stream_kinds.hpp"
#include "core/json_fields.hpp"
#include "db/conversation_cache.hpp"

namespace tw::chat {
namespace {

// Copies the text and leaves the value whole: save_exchange reads a message that the chat-done
// event still has to carry.
std::string text_member(const nlohmann::json& value, std::string_view key, std::string_view fallback) {
  return json_string_field(value, key).value_or(std::string(fallback));
}

// As text_member, the text moved out of the record's value: a long delta is not copied into the event.
std::string take_text_member(nlohmann::json& value, std::string_view key, std::string_view fallback) {
  return take_json_string_field(value, key).value_or(std::string(fallback));
}

// A record "done" or "error" finishes the stream.
void note_finish(net::StreamContext& stream, std::string_view event) {
  if (event == "done" || event == "error") stream.finished = true;
}

// The record's name travels inside the payload, because all assignment records reach the page
// under the one event name "assignment-stream".
nlohmann::json assignment_event(const net::StreamContext& stream, std::string_view event, nlohmann::json data) {
  return {{"streamId", stream.stream_id}, {"event", event}, {"data", std::move(data)}};
}

// A completed reply goes into the local cache of a conversation that is cached already; a failure
// leaves only a diagnostic line.
void save_exchange(const net::StreamContext& stream, const nlohmann::json& message) {
  // The exchange is stored only under the reply's integer id. A message that is null or has no
  // such id, as after a "done" record without one, stores nothing.
  auto id = message.is_object() ? json_i64(message.value("id", nlohmann::json())) : std::nullopt;
  if (!id) return;
  // These are the arguments of the chat_send command, not members of the record; the names must
  // match that command's row.
  std::string conversation_id = stream.args.value("conversationId", "");
  std::string user_text = stream.args.value("message", "");
  // The values are matched by position, and the two flags stand side by side, so swapping them
  // would still compile. Missing texts become "", while createdAt may stay without a value.
  db::ChatExchange exchange{conversation_id,
                            user_text,
                            *id,
                            text_member(message, "content", ""),
                            json_string_field(message, "createdAt"),
                            json_flag_field(message, "unverified"),
                            json_flag_field(message, "verified"),
                            text_member(message, "confidence", ""),
                            text_member(message, "confidence_reason", "")};
  // The mark from the stream's start goes along, not one read now, since a reply can take a while
  // to finish.
  if (auto saved = db::cache_chat_exchange(exchange, stream.started_at); !saved)
    std::cerr << "[chat] cache exchange failed: " << saved.error() << '\n';
}

}  // namespace

// Wrapped like a record named "error", so the page handles a failed request and an error sent by
// the service in the same way.
nlohmann::json assignment_failure_payload(const net::StreamContext& stream, const std::string& text) {
  return assignment_event(stream, "error", net::stream_error_object(text));
}

nlohmann::json assignment_cut_off_payload(const net::StreamContext& stream) {
  return assignment_event(stream, "error",
                          {{"code", "internal"}, {"error", "The reply was cut off before it finished."}, {"status", 0}});
}

// Chat errors are flat: streamId is added beside the error object's own members, not wrapped
// around them as for assignments.
nlohmann::json chat_failure_payload(const net::StreamContext& stream, const std::string& text) {
  auto payload = net::stream_error_object(text);
  payload["streamId"] = stream.stream_id;
  return payload;
}


void handle_writer_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record) {
  // Other record names are dropped here, so the choice of name below can treat whatever is neither
  // "token" nor "done" as an error.
  if (event != "token" && event != "done" && event != "error") return;
  // Noted before the listener test, so the stream also counts as finished when nobody hears its
  // last event.
  note_finish(stream, event);
  std::string_view name = event == "token" ? "writer-token" : event == "done" ? "writer-done" : "writer-error";
  // A record nobody on the page listens to is not even read.
  if (!EventWindow::heard(name)) return;
  nlohmann::json value = net::record_json(stream, std::move(record));
  nlohmann::json payload{{"streamId", stream.stream_id}};
  // Just one of the three conditions holds: a "token" record {"delta": "ab"} becomes writer-token
  // with streamId and delta "ab".
  if (event == "token") payload["delta"] = take_text_member(value, "delta", "");
  if (event == "done") payload["text"] = take_text_member(value, "text", "");
  if (event == "error") payload["error"] = take_text_member(value, "error", "error");
  stream.events.emit(name, std::move(payload));
}

// Unlike the writer and chat handlers, this one has no list of accepted names: an unfamiliar
// record is passed on whole under its own name.
void handle_assignment_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record) {
  note_finish(stream, event);
  if (!EventWindow::heard("assignment-stream")) return;
  stream.events.emit("assignment-stream", assignment_event(stream, event, net::record_json(stream, std::move(record))));
}

void handle_chat_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record) {
  // The accepted names double as event endings: "status" is heard and emitted as "chat-status". A
  // new one needs a branch below too, or it would be treated as "done".
  if (event != "status" && event != "token" && event != "done" && event != "error") return;
  note_finish(stream, event);
  // Only a "done" record has work beside its event (the exchange stored).
  if (event != "done" && !EventWindow::heard("chat-" + std::string(event))) return;
  nlohmann::json value = net::record_json(stream, std::move(record));
  nlohmann::json payload{{"streamId", stream.stream_id}};
  if (event == "status") {
    payload["text"] = take_text_member(value, "text", "");
    stream.events.emit("chat-status", std::move(payload));
  } else if (event == "token") {
    payload["delta"] = take_text_member(value, "delta", "");
    stream.events.emit("chat-token", std::move(payload));
  } else if (event == "error") {
    payload["error"] = take_text_member(value, "error", "error");
    payload["code"] = take_text_member(value, "code", "");
    stream.events.emit("chat-error", std::move(payload));
  } else {
    // The test comes first because operator[] with a key throws on an array or a string. In an
    // object without "message" it gives null.
    payload["message"] = value.is_object() ? std::move(value["message"]) : nlohmann::json();
    // Must stand between the lines around it: the message has already moved into the payload, and
    // emit then moves the payload away.
    save_exchange(stream, payload["message"]);
    stream.events.emit("chat-done", std::move(payload));
  }
}

}  // namespace tw::chat
