// The desktop host's set-up (window, main web view, page scripts), its main loop and the main frame's loads.
#include "app/desktop_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>

#include "app/desktop_host_internal.hpp"
#include "app/main_window_label.hpp"
#include "app/page_script.hpp"
#include "platform/browser.hpp"
#include "platform/tray.hpp"
#include "shell/navigation_rules.hpp"

namespace tw {
namespace {

// Backs up the navigation rules inside the page: scripts and frames only from the app's own pages,
// requests only to them and to the file schemes.
constexpr const char* kAppPagePolicy = "script-src 'self'; frame-src 'self'; connect-src 'self' twfile: twraster: twbuf:";

using Task = std::function<void()>;

// Removing the source makes the task run once; returning "continue" would repeat it on every turn
// of the loop. The task is freed by `delete_task`, which GLib calls when the source goes, even if
// it never ran.
gboolean run_task_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// TRUE stops GTK's default handling, which would destroy the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<DesktopHost*>(data)->handle_delete_event() ? TRUE : FALSE;
}

// FALSE lets other handlers see the event; the host only takes note of the state.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<DesktopHost*>(data)->track_window_state(event->new_window_state);
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& host = *static_cast<DesktopHost*>(data);
  if (event == WEBKIT_LOAD_STARTED) host.main_load_started();
  if (event == WEBKIT_LOAD_COMMITTED) {
    // WebKit may give a null address, which is passed on as an empty string. It is read at commit
    // because only then does it name the page really shown.
    const char* uri = webkit_web_view_get_uri(view);
    host.main_load_committed(uri ? uri : "");
  }
  // A load that fails before committing leaves the last committed page in place.
  if (event == WEBKIT_LOAD_FINISHED) host.main_load_ended();
}

// TRUE tells WebKit the decision was made here, so each path that returns it must first use or
// ignore the decision.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // A response decision is not a navigation decision, so the cast below would be wrong for it;
  // FALSE leaves it to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // A gesture alone is not enough. A script that sets the location during a click has the gesture
  // but is neither a link click nor a new window, so it does not count as the user's.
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
  // Reached after opening outside and after a refusal: in both cases the view stays on its present
  // page.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

// Order matters here: schemes and scripts are set up before the view that uses them, and signals
// are connected before the first load. The signal handlers get a bare `this`, so the host must
// stay at one address while its widgets live.
DesktopHost::DesktopHost(DesktopConfig config) : config_(std::move(config)), main_thread_(std::this_thread::get_id()) {
  page_.commands = config_.commands;
  WebKitWebContext* context = webkit_web_context_new();
  // Wraps the responder so that every answer from the app's pages leaves with the policy header,
  // whatever the page handler set itself.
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
  // The content manager holds its own references to the scripts, so these are released here.
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(page);
  // Connected before the handler is registered, so no message can arrive without a listener. The
  // detail after "::" must equal the name registered on the next line.
  g_signal_connect(content, "script-message-with-reply-received::tw", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tw", kBridgeWorld);

  // The context and the content manager can only be given while the view is being constructed, so
  // both are passed here as properties.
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
  // Creates the native window without showing it; the children are marked visible above, but the
  // window itself is not shown in this constructor.
  gtk_widget_realize(window_);

  // Receives the whole host, so it comes after the view, overlay and window exist.
  main_window_ = make_main_window(*this);
  // The start path must begin with a slash: "/index.html" gives an address ending in
  // "://localhost/index.html".
  std::string start = std::string(kAppScheme) + "://localhost" + config_.start_path;
  webkit_web_view_load_uri(view_, start.c_str());
}

// Destroying the window also destroys the overlay and view inside it, so they need no call of
// their own.
DesktopHost::~DesktopHost() {
  tray_.reset();
  if (window_) gtk_widget_destroy(window_);
}

int DesktopHost::run() {
  // The flag tells a posted exit whether there is a loop to quit. The result is whatever code the
  // last exit task stored.
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  return exit_code_;
}

void post_to_main_loop(std::function<void()> fn) {
  // Always queued: invoking could run `fn` at once on a thread that happens to acquire the context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new Task(std::move(fn)), delete_task);
}

// The token is tested when the task runs, not when it is posted, so work still queued when its
// owner goes is dropped without touching it.
void post_while_alive(AliveToken token, std::function<void()> fn) {
  post_to_main_loop([token = std::move(token), fn = std::move(fn)] {
    if (!token.expired()) fn();
  });
}

void DesktopHost::post(std::function<void()> fn) { post_while_alive(alive_, std::move(fn)); }

void DesktopHost::run_on_main(const std::function<void()>& fn) {
  // On the main thread the call runs directly: posting and then waiting would block the very loop
  // that has to run it.
  if (on_main_thread()) return fn();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // `fn` is captured by reference because the caller waits below until it has run. The promise is
  // shared, so it still exists while `set_value` finishes, even if the caller has already woken
  // and returned.
  post([&fn, done] {
    fn();
    done->set_value();
  });
  finished.wait();
}

// The load stops being pending at commit, before the page has finished loading.
void DesktopHost::main_load_committed(std::string uri) {
  committed_uri_ = std::move(uri);
  main_load_pending_ = false;
}

// Clears only the flag and keeps the committed address, so a failed load does not replace it.
void DesktopHost::main_load_ended() { main_load_pending_ = false; }

void DesktopHost::main_load_started() {
  main_load_pending_ = true;
  // The new page has none of the old page's callbacks.
  listeners_.forget_webview(kMainLabel);
  // Buffers parked for the old page would otherwise stay in memory, as the page meant to fetch
  // them is being replaced.
  parked_buffers_.drop_for(kMainLabel);
  if (config_.on_main_load_started) config_.on_main_load_started();
}

Status DesktopHost::request_exit(int code) {
  // The code is stored and the loop stopped in a posted task, so any thread may ask for the exit.
  // Success therefore means the request was queued, not that the loop has ended.
  post([this, code] {
    exit_code_ = code;
    if (loop_running_) gtk_main_quit();
  });
  return {};
}

}  // namespace tw
