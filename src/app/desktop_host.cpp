#include "app/desktop_host.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "app/folder_dialog.hpp"
#include "app/main_window_label.hpp"
#include "app/page_script.hpp"
#include "app/save_dialog.hpp"
#include "core/globals.hpp"
#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "platform/browser.hpp"
#include "platform/system_notification.hpp"
#include "platform/tray.hpp"
#include "shell/navigation_rules.hpp"
#include "shell/reply_wire.hpp"

namespace tw {
namespace {

// Backs up the navigation rules inside the page: scripts and frames only from the app's own pages,
// requests only to them and to the file schemes.
constexpr const char* kAppPagePolicy = "script-src 'self'; frame-src 'self'; connect-src 'self' twfile: twraster: twbuf:";

const char* label_of(gpointer object) {
  const char* label = object ? static_cast<const char*>(g_object_get_data(G_OBJECT(object), "tw-label")) : nullptr;
  return label ? label : "";
}

using Task = std::function<void()>;

gboolean run_task_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// ---- window requests --------------------------------------------------------------------------

class GtkMainWindow : public AppWindow {
 public:
  explicit GtkMainWindow(DesktopHost& host) : host_(host) {}
  Status show() override { return request([](GtkWindow* w) { gtk_window_present(w); }); }
  Status hide() override { return request([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }
  Status unminimize() override { return request([](GtkWindow* w) { gtk_window_deiconify(w); }); }
  Status set_focus() override {
    return request([this](GtkWindow* w) {
      gtk_window_present(w);
      gtk_widget_grab_focus(GTK_WIDGET(host_.web_view()));
    });
  }
  Status set_fullscreen(bool on) override {
    return request([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
  }
  Result<bool> is_visible() override {
    bool visible = false;
    host_.run_on_main([&] { visible = gtk_widget_get_visible(host_.gtk_window()); });
    return visible;
  }
  Result<bool> is_fullscreen() override {
    bool fullscreen = false;
    host_.run_on_main([&] { fullscreen = host_.is_fullscreen_now(); });
    return fullscreen;
  }

 private:
  template <class F>
  Status request(F f) {
    if (host_.on_main_thread()) {
      f(GTK_WINDOW(host_.gtk_window()));
    } else {
      host_.post([this, f] { f(GTK_WINDOW(host_.gtk_window())); });
    }
    return {};
  }
  DesktopHost& host_;
};

// ---- page bridge ------------------------------------------------------------------------------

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

// Sends the one reply of a page call; must run on the main thread. It goes as its wire text, which the
// bridge parses: a value would reach the page with its keys reordered. Binary values do not cross as
// such: the page script turns {"bytes":…} back into an ArrayBuffer.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const Reply& result) {
  JSCValue* value = jsc_value_new_string(context, reply_wire(result).c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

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
      auto shared = std::make_shared<Reply>(std::move(result));
      post_while_alive(alive, [reply, context, shared] {
        send_reply(reply, context, *shared);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
  };
  host.handle_page_message(std::move(call));
  return TRUE;
}

// Lets go of what an event's sender waits on; the script's value is of no use.
void on_event_delivered(GObject* view, GAsyncResult* result, gpointer held) {
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
  delete static_cast<std::shared_ptr<const void>*>(held);
}

// ---- schemes ----------------------------------------------------------------------------------

HeaderList request_headers(WebKitURISchemeRequest* request) {
  HeaderList out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, headers);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  GInputStream* stream;
  gint64 length;
  if (auto* file = std::get_if<StreamedFile>(&response.body)) {
    length = static_cast<gint64>(file->length());
    stream = g_unix_input_stream_new(file->release(), TRUE);
  } else {
    auto* bytes = new std::vector<std::uint8_t>(std::move(std::get<std::vector<std::uint8_t>>(response.body)));
    length = static_cast<gint64>(bytes->size());
    GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                                bytes);
    stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
  }
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  std::string reason(reason_phrase(response.status));
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status),
                                        reason.empty() ? nullptr : reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(out, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
}

struct SchemeBinding {
  DesktopHost* host;
  SchemeHandler* handler;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  r.webview = label_of(webkit_uri_scheme_request_get_web_view(request));
  r.headers = request_headers(request);
  g_object_ref(request);
  auto answered = std::make_shared<std::once_flag>();
  (*binding->handler)(std::move(r), [alive = binding->host->alive(), request, answered](SchemeResponse response) {
    std::call_once(*answered, [&] {
      auto shared = std::make_shared<SchemeResponse>(std::move(response));
      post_while_alive(alive, [request, shared] {
        finish_scheme_request(request, std::move(*shared));
        g_object_unref(request);
      });
    });
  });
}

// ---- window signals ---------------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<DesktopHost*>(data)->handle_delete_event() ? TRUE : FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<DesktopHost*>(data)->track_window_state(event->new_window_state);
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& host = *static_cast<DesktopHost*>(data);
  if (event == WEBKIT_LOAD_STARTED) host.main_load_started();
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    host.main_load_committed(uri ? uri : "");
  }
  // A load that fails before committing leaves the last committed page in place.
  if (event == WEBKIT_LOAD_FINISHED) host.main_load_ended();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  bool by_user = webkit_navigation_action_is_user_gesture(action) && (link || new_window);
  switch (judge_main_view_navigation(uri, new_window, by_user)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationVerdict::OpenOutside:
      if (auto opened = platform::open_in_browser(uri); !opened)
        std::fputs(("[navigation] cannot open " + uri + ": " + opened.error() + "\n").c_str(), stderr);
      break;
    case NavigationVerdict::Refuse:
      std::fputs(("[navigation] refused: " + uri + "\n").c_str(), stderr);
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

DesktopHost::DesktopHost(DesktopConfig config) : config_(std::move(config)), main_thread_(std::this_thread::get_id()) {
  page_.commands = config_.commands;
  WebKitWebContext* context = webkit_web_context_new();
  register_scheme(context, kAppScheme, [pages = config_.app_pages](SchemeRequest request, SchemeResponder respond) {
    pages(std::move(request), [respond = std::move(respond)](SchemeResponse response) {
      response.headers.emplace_back("Content-Security-Policy", kAppPagePolicy);
      respond(std::move(response));
    });
  });
  for (const auto& [name, handler] : config_.schemes) register_scheme(context, name, handler);
  // Called on the main thread, like every post that parks a buffer.
  register_scheme(context, kParkedBufferScheme, [this](SchemeRequest request, SchemeResponder respond) {
    respond(parked_buffer_response(parked_buffers_, request));
  });

  // The handler exists only in the bridge's private world, and that world only in the top frame.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  WebKitUserScript* page = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(page);
  g_signal_connect(content, "script-message-with-reply-received::tw", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tw", kBridgeWorld);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_object_set_data_full(G_OBJECT(view_), "tw-label", g_strdup(kMainLabel), g_free);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data_full(G_OBJECT(window_), "tw-label", g_strdup(kMainLabel), g_free);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  GdkGeometry hints{};
  hints.min_width = config_.min_width;
  hints.min_height = config_.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(overlay_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  gtk_widget_realize(window_);

  main_window_ = std::make_shared<GtkMainWindow>(*this);
  std::string start = std::string(kAppScheme) + "://localhost" + config_.start_path;
  webkit_web_view_load_uri(view_, start.c_str());
}

DesktopHost::~DesktopHost() {
  tray_.reset();
  if (window_) gtk_widget_destroy(window_);
}

void DesktopHost::register_scheme(WebKitWebContext* context, const std::string& name, SchemeHandler handler) {
  auto stored = std::make_unique<SchemeHandler>(std::move(handler));
  auto* binding = new SchemeBinding{this, stored.get()};
  webkit_web_context_register_uri_scheme(context, name.c_str(), on_scheme_request, binding,
                                         [](gpointer p) { delete static_cast<SchemeBinding*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  scheme_handlers_.push_back(std::move(stored));
}

int DesktopHost::run() {
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  return exit_code_;
}

void post_to_main_loop(std::function<void()> fn) {
  // Always queued: invoking could run `fn` at once on a thread that happens to acquire the context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new Task(std::move(fn)), delete_task);
}

void post_while_alive(AliveToken token, std::function<void()> fn) {
  post_to_main_loop([token = std::move(token), fn = std::move(fn)] {
    if (!token.expired()) fn();
  });
}

void DesktopHost::post(std::function<void()> fn) { post_while_alive(alive_, std::move(fn)); }

void DesktopHost::run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) return fn();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([&fn, done] {
    fn();
    done->set_value();
  });
  finished.wait();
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

void DesktopHost::emit_text_held(std::string_view event, const JsonText& payload, std::shared_ptr<const void> held) {
  // The payload becomes part of a page script: only one well-formed JSON value may go there.
  std::string text = utf8_lossy(payload.text);
  if (!nlohmann::json::accept(text)) {
    std::fputs(fmt::format("[host] event {} dropped: its payload is not one JSON value\n", event).c_str(), stderr);
    return;
  }
  if (config_.event_log) {
    std::lock_guard lock(event_log_mutex_);
    std::ofstream(*config_.event_log, std::ios::app)
        << fmt::format(R"({{"event":{},"payload":{}}})", wire_json(event), text) << '\n';
  }
  post([this, event = std::string(event), text = std::move(text), held = std::move(held)] {
    deliver_event(event, text, held);
  });
}

void DesktopHost::deliver_event(const std::string& event, const std::string& payload,
                                const std::shared_ptr<const void>& held) {
  for (const auto& target : listeners_.targets(event)) {
    if (target.webview != kMainLabel) continue;
    auto script = "window.__TW__ && window.__TW__.deliver(" + std::to_string(target.handler) + ", " +
                  page_event(event, target.id, {payload}) + ");";
    // The page has taken the event once its script has run (or failed, or the page went away).
    auto* keep = held ? new std::shared_ptr<const void>(held) : nullptr;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        keep ? on_event_delivered : nullptr, keep);
  }
}

void DesktopHost::main_load_committed(std::string uri) {
  committed_uri_ = std::move(uri);
  main_load_pending_ = false;
}

void DesktopHost::main_load_ended() { main_load_pending_ = false; }

void DesktopHost::main_load_started() {
  main_load_pending_ = true;
  // The new page has none of the old page's callbacks.
  listeners_.forget_webview(kMainLabel);
  parked_buffers_.drop_for(kMainLabel);
  if (config_.on_main_load_started) config_.on_main_load_started();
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

Status DesktopHost::show_notification(std::string_view title, std::string_view body) {
  return platform::show_system_notification(title, body);
}

std::optional<std::string> DesktopHost::save_file_dialog(const SaveDialogRequest& request) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto chosen = answer->get_future();
  post([this, request, answer] {
    open_save_dialog(GTK_WINDOW(window_), request,
                     [answer](std::optional<std::string> location) { answer->set_value(std::move(location)); });
  });
  return chosen.get();
}

Result<std::optional<std::filesystem::path>> DesktopHost::pick_folder(const std::optional<std::filesystem::path>& start) {
  auto answer = std::make_shared<std::promise<Result<std::optional<std::filesystem::path>>>>();
  auto chosen = answer->get_future();
  post([start, answer] {
    open_folder_dialog(start, [answer](Result<std::optional<std::filesystem::path>> folder) {
      answer->set_value(std::move(folder));
    });
  });
  return chosen.get();
}

std::shared_ptr<AppWindow> DesktopHost::main_window() { return main_window_; }

Result<std::filesystem::path> DesktopHost::resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the executable: " + ec.message());
  return exe.parent_path();
}

Result<std::filesystem::path> DesktopHost::app_data_dir() { return app_data_dir_or_reason(); }

Status DesktopHost::build_tray(const std::vector<TrayItem>& items, std::string_view tooltip,
                               std::function<void(std::string_view)> on_menu) {
  std::vector<TrayMenuEntry> entries;
  for (const auto& i : items) entries.push_back({i.id, i.text});
  TrayImage image{config_.icon.width, config_.icon.height, config_.icon.rgba};
  auto tray = create_tray(kAppIdentifier, image, tooltip, entries, std::move(on_menu));
  if (!tray) return fail(tray.error());
  tray_ = std::move(*tray);
  return {};
}

void DesktopHost::on_main_window_close(std::function<void()> handler) { close_handler_ = std::move(handler); }

bool DesktopHost::handle_delete_event() {
  if (!close_handler_) {
    request_exit(0);
    return false;
  }
  close_handler_();
  return true;
}

void DesktopHost::track_window_state(unsigned state) { fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

Status DesktopHost::request_exit(int code) {
  post([this, code] {
    exit_code_ = code;
    if (loop_running_) gtk_main_quit();
  });
  return {};
}

}  // namespace tw
