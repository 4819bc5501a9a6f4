#pragma once
// Driving a web view from a test on the GTK main thread: iterate the loop until something holds, and
// run script in the page's own world.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace tw::test {

using Clock = std::chrono::steady_clock;

// Iterates the GTK main loop until `done` holds or the time is up.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

struct ScriptResult {
  bool finished = false;
  std::string json;
  std::string error;
};

// Runs an async function body in the page and answers its result as JSON.
inline ScriptResult run_script(WebKitWebView* view, const std::string& body) {
  ScriptResult result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<ScriptResult*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
          out->error = error->message;
          g_error_free(error);
        } else {
          char* text = jsc_value_to_json(value, 0);
          out->json = text ? text : "undefined";
          g_free(text);
          g_object_unref(value);
        }
        out->finished = true;
      },
      &result);
  pump_until([&] { return result.finished; }, std::chrono::seconds(20));
  return result;
}

}  // namespace tw::test
