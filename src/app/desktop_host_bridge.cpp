// The desktop host's page bridge: calls from the page and their replies, events and raster posts to it.
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "app/desktop_host.hpp"
#include "app/desktop_host_internal.hpp"
#include "app/main_window_label.hpp"
#include "core/freed_memory.hpp"
#include "core/json_read.hpp"
#include "core/json_syntax.hpp"
#include "core/reply_budget.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "shell/reply_wire.hpp"

namespace tw {
namespace {

std::string js_string(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// Sends the one reply of a page call, as its wire text (reply_wire), which the bridge parses: a value
// would reach the page with its keys reordered. Binary values do not cross as such: the page script
// turns {"bytes":…} back into an ArrayBuffer. Must run on the main thread.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& wire) {
  JSCValue* value = jsc_value_new_string(context, wire.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Lets go of what an event's sender waits on; the script's value is of no use.
void on_event_delivered(GObject* view, GAsyncResult* result, gpointer held) {
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
  delete static_cast<std::shared_ptr<const void>*>(held);
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& host = *static_cast<DesktopHost*>(data);
  JSCContext* context = jsc_value_get_context(message);
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto answered = std::make_shared<std::once_flag>();
  Call call;
  call.command = js_string(message, "cmd");
  JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
  call.bytes_payload = jsc_value_is_boolean(bytes) && jsc_value_to_boolean(bytes);
  g_object_unref(bytes);
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (!call.bytes_payload && !jsc_value_is_undefined(args)) {
    char* text = jsc_value_to_json(args, 0);
    if (text) {
      auto parsed = json::parse(text);
      if (parsed) call.args = std::move(*parsed);
      g_free(text);
    }
  }
  g_object_unref(args);
  call.resolve = [alive = host.alive(), reply, context, answered](Reply result) {
    std::call_once(*answered, [&] {
      // Written on the command's own thread, not on the main loop, and the value let go of at once;
      // the reply's share of the budget of replies stays held until the page has the text.
      auto wire = std::make_shared<const std::string>(reply_wire(Reply(std::move(result))));
      post_while_alive(alive, [reply, context, wire, held = reply_shares_here()] {
        send_reply(reply, context, *wire);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
  };
  host.handle_page_message(std::move(call));
  return TRUE;
}

void DesktopHost::handle_page_message(Call call) {
  call.webview = label_of(view_);
  call.window = label_of(window_);
  // Judged by the page that is shown; while another is on its way in, nobody's calls are taken.
  if (main_load_pending_) {
    call.resolve(fail(command_not_allowed_text(call.command)));
    return;
  }
  route_page_call(page_, std::move(call), committed_uri_);
}

void DesktopHost::emit_text(std::string_view event, const JsonText& payload) { emit_text_held(event, payload, nullptr); }

void DesktopHost::emit_text_held(std::string_view event, JsonText payload, std::shared_ptr<const void> held) {
  // The payload becomes part of a page script: only one well-formed JSON value may go there. Text that
  // is UTF-8 already is taken over as it is, and it is checked without being parsed into a copy.
  std::string text = is_valid_utf8(payload.text) ? std::move(payload.text) : utf8_lossy(payload.text);
  if (!is_one_json_value(text)) {
    std::fputs(fmt::format("[host] event {} dropped: its payload is not one JSON value\n", event).c_str(), stderr);
    return;
  }
  if (config_.event_log) {
    std::lock_guard lock(event_log_mutex_);
    std::ofstream(*config_.event_log, std::ios::app)
        << fmt::format(R"({{"event":{},"payload":{}}})", wire_json(event), text) << '\n';
  }
  post([this, event = std::string(event), text = std::move(text), held = std::move(held)]() mutable {
    deliver_event(event, std::move(text), held);
  });
}

bool DesktopHost::listens_to(std::string_view event) const {
  return config_.event_log || !listeners_.targets(event, kMainLabel).empty();
}

void DesktopHost::deliver_event(const std::string& event, std::string payload, const std::shared_ptr<const void>& held) {
  auto targets = listeners_.targets(event, kMainLabel);
  const std::size_t payload_bytes = payload.size();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Written once, in place: a large payload is not copied again on its way into the script.
    std::string script = "window.__TW__ && window.__TW__.deliver(" + std::to_string(targets[i].handler) + ", ";
    append_page_event(script, event, targets[i].id, payload);
    script += ");";
    // Once in its last script, the payload is let go of before the web view makes copies of its own.
    if (i + 1 == targets.size()) std::string().swap(payload);
    // The page has taken the event once its script has run (or failed, or the page went away).
    auto* keep = held ? new std::shared_ptr<const void>(held) : nullptr;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        keep ? on_event_delivered : nullptr, keep);
  }
  // The payload and its scripts are gone; the page may hold the event for long.
  freed_in_bulk(payload_bytes);
}

Status DesktopHost::queue_raster_post(std::string_view webview, RasterBufferPost post) {
  auto job = std::make_shared<RasterBufferPost>(std::move(post));
  this->post([this, job, webview = std::string(webview)] { post_raster_buffer(webview, *job); });
  return {};
}

void DesktopHost::post_raster_buffer(const std::string& webview, RasterBufferPost& post) {
  // Only the main view has the schemes and the page that asks for rasters.
  if (webview != kMainLabel) return std::move(post.reply).send(fail("no window or web view labelled " + webview));
  auto token = parked_buffers_.park(webview, std::move(post.pixels));
  if (!token) return std::move(post.reply).send(fail(token.error()));
  auto script = raster_post_script(*token, post.descriptor);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::move(post.reply).send(Status{});
}

}  // namespace tw
