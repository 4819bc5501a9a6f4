// The circle chat's record handler. Records after a "done" or "error" are still handled: the service
// decides when the body ends.

#include "api/circles/circle_hooks.hpp"
#include "core/json_fields.hpp"
#include "json/json.hpp"

namespace tw::api::circles {
namespace {

// The record's `error` text (even ""), else the `message` text of an `error` object, else "error".
std::string error_text(const nlohmann::json& value) {
  if (auto text = json_string_field(value, "error")) return *text;
  if (value.is_object())
    if (auto error = value.find("error"); error != value.end())
      if (auto message = json_string_field(*error, "message")) return *message;
  return "error";
}

}  // namespace

void handle_circle_chat_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record) {
  if (event != "token" && event != "done" && event != "error") return;
  if (event != "token") stream.finished = true;
  if (!EventWindow::heard("circle-chat-" + std::string(event))) return;
  nlohmann::json value = net::record_json(stream, std::move(record));
  nlohmann::json payload{{"streamId", stream.stream_id}};
  if (event == "token") {
    payload["delta"] = take_json_string_field(value, "delta").value_or("");
    stream.events.emit("circle-chat-token", std::move(payload));
    return;
  }
  if (event == "done") {
    payload["message"] = value.is_object() ? std::move(value["message"]) : nlohmann::json();
    stream.events.emit("circle-chat-done", std::move(payload));
    return;
  }
  payload["error"] = error_text(value);
  stream.events.emit("circle-chat-error", std::move(payload));
}

}  // namespace tw::api::circles
