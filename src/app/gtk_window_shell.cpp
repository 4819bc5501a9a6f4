/*
 * Keeps the windows and child web views that exist beside the main one, each as a ShellView in
 * views_ under its label. Calls that name a label go through on_main, so that views_ and the GTK
 * objects are touched on the GTK main thread. A window stands alone and may start off screen; a
 * child view is a layer on the main window's overlay. Signals carry a raw ShellView pointer back
 * here, and a view's destruction leads to forget, which drops the entry. Messages from import
 * scripts go through handle_import_call to the command routing that the main page also uses.
 */
#include "app/gtk_window_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <future>
#include <utility>

#include "app/main_window_label.hpp"
#include "core/json_read.hpp"
#include "json/json.hpp"

namespace tw {

// The script world that the import script and its message handler are both registered in; they
// must name the same one to find each other, and the page's own scripts see neither.
constexpr const char* kImportWorld = "tarnwell-import";

// Defines the page-global event interface of the import scripts; it lives in their private world.
constexpr const char* kImportBridge = R"JS((function () {
  var handler = window.webkit.messageHandlers.tw;
  window.__TW_IMPORT__ = Object.freeze({
    emit: function (event, payload) {
      return handler.postMessage({ cmd: 'plugin:event|emit', args: { event: event, payload: payload } });
    }
  });
})();
)JS";

// One window or child view, owned by views_. Signal handlers and the overlay layer hold bare
// pointers to it or into it, so it stays on the heap at one address until forget drops it.
struct ShellView {
  GtkWindowShell* shell = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;
  GtkWidget* toplevel = nullptr;  // the window holding the view; an offscreen one while hidden
  // True until move_on_screen has put the view into a real window; from then on it stays false,
  // even when that window is hidden.
  bool offscreen = false;
  bool child = false;
  Rect bounds;
  std::string title;
  // A copy of the whole spec, filled for child views only; a window leaves its callbacks empty.
  ChildViewSpec handlers;
  // The address the child view was last let go to: at the start of that load the view still
  // answers the previous page's address.
  std::string allowed_uri;
  std::function<void()> on_destroyed;
};

// Created on the first call and kept for the life of the process, so the views made here all share
// one context.
WebKitWebContext* shell_web_context() {
  // Pages of these views never reach the app's schemes: they are registered on the main view's context only.
  static WebKitWebContext* context = webkit_web_context_new();
  return context;
}

namespace {

void on_view_destroyed(GtkWidget*, gpointer data) {
  auto* v = static_cast<ShellView*>(data);
  v->shell->forget(v->label, v);
}

// Rounds to the nearest pixel, halves away from zero: 99.5 gives 100, -0.5 gives -1.
int whole(double v) { return static_cast<int>(std::lround(v)); }

// ---- child view ------------------------------------------------------------------------------

gboolean child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data) {
  // TRUE tells WebKit that the decision was made here, FALSE leaves it to WebKit's default. Three
  // kinds arrive: a response, a new-window request and a plain navigation; only the first has no
  // navigation action, so it must be handled before the cast below.
  auto* v = static_cast<ShellView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The address is only reported; the request is then refused, so the child view stays on its
    // page.
    if (v->handlers.on_new_window) v->handlers.on_new_window(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Without an allow_navigation callback every navigation is refused.
  if (v->handlers.allow_navigation && v->handlers.allow_navigation(uri)) {
    // Kept for child_load_changed, which reports it when this load starts.
    v->allowed_uri = uri;
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open: the page gets no window; the link goes where a new-window request goes.
GtkWidget* child_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* v = static_cast<ShellView*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && v->handlers.on_new_window) v->handlers.on_new_window(uri);
  return nullptr;
}

// Reports a load's start (false) and finish (true). Going from page A to page B,
// child_decide_policy has stored B, so the start reports B although the view still answers A; the
// stored address is emptied by that, and the finish reports what the view answers then. A start
// with nothing stored falls back to the view's address.
void child_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* v = static_cast<ShellView*>(data);
  if ((event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) || !v->handlers.on_load) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED && !v->allowed_uri.empty()) {
    v->handlers.on_load(false, std::exchange(v->allowed_uri, {}));
    return;
  }
  v->handlers.on_load(event == WEBKIT_LOAD_FINISHED, uri ? uri : "");
}

void child_title_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* v = static_cast<ShellView*>(data);
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  if (v->handlers.on_title) v->handlers.on_title(title ? title : "");
}

// Cancelled once it asks where to go: cancelling it as it starts crashes WebKit a moment later.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

// The signal belongs to the shared context, so downloads of each view made here arrive; only those
// of the view labelled web-embed are refused. A download without a view is left alone.
void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* label = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tw-label")) : nullptr;
  if (label && std::string_view(label) == "web-embed")
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
}

// The overlay layer takes exactly the child view's rectangle, so the rest of the page keeps its input.
gboolean layer_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  // Points at the bounds in the ShellView itself, so a change by set_bounds is seen at the next
  // layout. A layer without bounds gets the overlay's default placement.
  auto* bounds = static_cast<Rect*>(g_object_get_data(G_OBJECT(widget), "tw-bounds"));
  if (!bounds) return FALSE;
  allocation->x = whole(bounds->x);
  allocation->y = whole(bounds->y);
  // Never below one pixel: a width of 0.4 rounds to 0 and becomes 1.
  allocation->width = std::max(1, whole(bounds->width));
  allocation->height = std::max(1, whole(bounds->height));
  (void)data;
  return TRUE;
}

// ---- import bridge ---------------------------------------------------------------------------

gboolean on_import_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  // Turns a message from an import script into a Call and its result into {"ok": value} or {"err":
  // text}. A message that is not a JSON object still goes on, with an empty command.
  auto* v = static_cast<ShellView*>(data);
  Call call;
  char* text = jsc_value_to_json(message, 0);
  if (text) {
    auto parsed = json::parse(text);
    g_free(text);
    if (parsed && parsed->is_object()) {
      if (auto c = parsed->find("cmd"); c != parsed->end() && c->is_string()) call.command = *c;
      if (auto a = parsed->find("args"); a != parsed->end()) call.args = *a;
    }
  }
  JSCContext* context = jsc_value_get_context(message);
  // The command may be answered after this handler has returned; both references are let go of
  // once the reply is sent.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto answered = std::make_shared<std::once_flag>();
  call.resolve = [alive = v->shell->host().alive(), reply, context, answered](Reply result) {
    std::call_once(*answered, [&] {
      nlohmann::json out = result ? nlohmann::json{{"ok", nullptr}} : nlohmann::json{{"err", result.error()}};
      // A result that is not JSON is answered as {"ok": null}.
      if (result && std::holds_alternative<nlohmann::json>(*result)) out["ok"] = std::get<nlohmann::json>(*result);
      // Bytes that are not valid UTF-8 become the replacement character; by default dump would
      // throw on them.
      auto text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // Only text is carried over; the script value is built on the main thread, next to its use.
      post_while_alive(alive, [reply, context, text] {
        JSCValue* value = jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
  };
  v->shell->handle_import_call(*v, std::move(call));
  return TRUE;
}

// With a script, the view gets the import bridge and its message handler; with an empty one, as
// child views have it, neither exists. The view comes back with a floating reference, which the
// container it is added to takes over.
WebKitWebView* new_view(const std::string& label, const std::string& script, ShellView* v) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!script.empty()) {
    // The bridge goes first, so that __TW_IMPORT__ is defined when the script runs.
    auto whole_script = std::string(kImportBridge) + script;
    WebKitUserScript* user =
        webkit_user_script_new_for_world(whole_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kImportWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
    // Connected before the handler is registered, so that no early message is missed.
    g_signal_connect(content, "script-message-with-reply-received::tw", G_CALLBACK(on_import_message), v);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tw", kImportWorld);
  }
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_web_context(), "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_set_data_full(G_OBJECT(view), "tw-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), v);
  return view;
}

// A hidden window keeps its size off screen, so its page lays out and ticks as if shown; showing it
// moves the same view into a real window.
void move_on_screen(ShellView& v) {
  if (!v.offscreen) return;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // While the window was off screen, set_title and set_bounds only stored their values; they take
  // effect here.
  gtk_window_set_title(GTK_WINDOW(window), v.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), whole(v.bounds.width), whole(v.bounds.height));
  GtkWidget* old = v.toplevel;
  // The old container holds the view's reference, and removing the view would drop it; this one
  // keeps the view alive until the new window has it.
  g_object_ref(v.view);
  gtk_container_remove(GTK_CONTAINER(old), GTK_WIDGET(v.view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(v.view));
  g_object_unref(v.view);
  v.toplevel = window;
  v.offscreen = false;
  // The view has left the old holder by now, so destroying that does not destroy the view or reach
  // forget.
  gtk_widget_destroy(old);
  gtk_widget_show_all(window);
}

}  // namespace

GtkWindowShell::GtkWindowShell(DesktopHost& host) : host_(host), page_{host, &host, listeners_} {
  g_signal_connect(shell_web_context(), "download-started", G_CALLBACK(on_download), nullptr);
}

GtkWindowShell::~GtkWindowShell() {
  run_and_wait([this] {
    // The entries leave views_ first, so the map is already empty while the widgets are torn down.
    auto views = std::move(views_);
    for (auto& [label, v] : views) {
      // Without its handlers a view no longer reaches forget, so on_destroyed is not called for
      // views that end with the shell.
      g_signal_handlers_disconnect_by_data(v->view, v.get());
      if (v->child) gtk_widget_destroy(GTK_WIDGET(v->view));
      else if (v->toplevel) gtk_widget_destroy(v->toplevel);
    }
  });
}

// Answers the result of fn, run on the GTK main thread. The caller waits, which is why the lambdas
// below may capture its arguments by reference; the optional spares T a default constructor.
template <class T>
T GtkWindowShell::on_main(const std::function<T()>& fn) {
  if (host_.on_main_thread()) return fn();
  std::optional<T> out;
  host_.run_on_main([&] { out = fn(); });
  return std::move(*out);
}

// Does not wait for the task when called off the main thread, so success says only that it was
// handed over.
Status GtkWindowShell::run(std::function<void()> task) {
  host_.post(std::move(task));
  return {};
}

Status GtkWindowShell::run_and_wait(const std::function<void()>& task) {
  host_.run_on_main(task);
  return {};
}

// For the main thread only. The pointer is borrowed and ends with the view, so it must not be kept
// past a call that may destroy it.
ShellView* GtkWindowShell::find(std::string_view label) {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

// The main window has no entry in views_, so its label is checked by itself.
bool GtkWindowShell::exists(std::string_view label) {
  return on_main<bool>([&] { return label == kMainLabel || find(label) != nullptr; });
}

// Called as a view is destroyed. The pointer must match as well as the label, so that a view
// cannot remove an entry that belongs to another one.
void GtkWindowShell::forget(const std::string& label, ShellView* view) {
  auto it = views_.find(label);
  if (it == views_.end() || it->second.get() != view) return;
  // Taken out before the erase for two reasons: label may refer to the string inside this entry,
  // and on_destroyed then finds the label free and can build a new window under it.
  auto owned = std::move(it->second);
  views_.erase(it);
  if (owned->on_destroyed) owned->on_destroyed();
}

void GtkWindowShell::handle_import_call(ShellView& v, Call call) {
  call.webview = v.label;
  // Window and view share one label here, as each window holds a single view.
  call.window = v.label;
  const char* uri = webkit_web_view_get_uri(v.view);
  route_page_call(page_, std::move(call), uri ? uri : "");
}

Status GtkWindowShell::build_window(WindowSpec spec) {
  return on_main<Status>([&]() -> Status {
    // Checked before anything is created or moved out of the spec, so a refusal leaves nothing
    // behind.
    if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    auto v = std::make_unique<ShellView>();
    v->shell = this;
    v->label = spec.label;
    v->title = spec.title;
    v->bounds = {0, 0, spec.width, spec.height};
    v->on_destroyed = std::move(spec.on_destroyed);
    v->view = new_view(spec.label, spec.init_script, v.get());
    if (spec.hidden) {
      v->toplevel = gtk_offscreen_window_new();
      // An offscreen window takes its size from its content, so the view has to ask for the full
      // size.
      gtk_widget_set_size_request(GTK_WIDGET(v->view), whole(spec.width), whole(spec.height));
      v->offscreen = true;
    } else {
      v->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(v->toplevel), spec.title.c_str());
      gtk_window_set_default_size(GTK_WINDOW(v->toplevel), whole(spec.width), whole(spec.height));
    }
    gtk_container_add(GTK_CONTAINER(v->toplevel), GTK_WIDGET(v->view));
    gtk_widget_show_all(v->toplevel);
    if (!spec.hidden) gtk_window_present(GTK_WINDOW(v->toplevel));
    webkit_web_view_load_uri(v->view, spec.url.c_str());
    views_.emplace(spec.label, std::move(v));
    return {};
  });
}

Status GtkWindowShell::create_child_view(ChildViewSpec spec) {
  return on_main<Status>([&]() -> Status {
    // Child views exist only on the main window, and need its overlay to be there.
    if (spec.parent != kMainLabel || !host_.overlay()) return fail("no window labelled " + spec.parent);
    if (find(spec.label)) return fail("a web view labelled " + spec.label + " already exists");
    auto v = std::make_unique<ShellView>();
    v->shell = this;
    v->label = spec.label;
    v->child = true;
    v->bounds = spec.bounds;
    v->handlers = spec;
    v->view = new_view(spec.label, "", v.get());
    g_signal_connect(v->view, "decide-policy", G_CALLBACK(child_decide_policy), v.get());
    g_signal_connect(v->view, "create", G_CALLBACK(child_create), v.get());
    g_signal_connect(v->view, "load-changed", G_CALLBACK(child_load_changed), v.get());
    g_signal_connect(v->view, "notify::title", G_CALLBACK(child_title_changed), v.get());
    GtkWidget* layer = gtk_fixed_new();
    // The layer borrows the address of the bounds, which layer_position reads at each layout.
    g_object_set_data(G_OBJECT(layer), "tw-bounds", &v->bounds);
    gtk_fixed_put(GTK_FIXED(layer), GTK_WIDGET(v->view), 0, 0);
    gtk_widget_set_size_request(GTK_WIDGET(v->view), std::max(1, whole(spec.bounds.width)),
                                std::max(1, whole(spec.bounds.height)));
    gtk_widget_set_can_focus(GTK_WIDGET(v->view), TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(host_.overlay()), layer);
    // The position handler serves every layer of the overlay, so it is connected with the first
    // child view and the mark keeps later ones from connecting it again.
    if (!g_object_get_data(G_OBJECT(host_.overlay()), "tw-layers")) {
      g_signal_connect(host_.overlay(), "get-child-position", G_CALLBACK(layer_position), nullptr);
      g_object_set_data(G_OBJECT(host_.overlay()), "tw-layers", GINT_TO_POINTER(1));
    }
    v->toplevel = layer;
    gtk_widget_show_all(layer);
    webkit_web_view_load_uri(v->view, spec.url.c_str());
    views_.emplace(spec.label, std::move(v));
    return {};
  });
}

namespace {
Status no_view(std::string_view label) { return fail("no window or web view labelled " + std::string(label)); }
}  // namespace

Status GtkWindowShell::show(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    ShellView* v = find(label);
    if (!v) return no_view(label);
    if (v->child) {
      gtk_widget_show(v->toplevel);
    } else {
      // Replaces v->toplevel when the window was off screen, so the holder is read again after it.
      move_on_screen(*v);
      gtk_widget_show(v->toplevel);
    }
    return {};
  });
}

Status GtkWindowShell::hide(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    ShellView* v = find(label);
    if (!v) return no_view(label);
    // An offscreen window is not visible anyway and is left running. One already on screen is
    // hidden as it is, not moved back off screen.
    if (!v->offscreen) gtk_widget_hide(v->toplevel);
    return {};
  });
}

Status GtkWindowShell::focus(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    ShellView* v = find(label);
    if (!v) return no_view(label);
    // A child's holder is a layer, not a window, so it cannot be presented; an offscreen window
    // has nothing to raise.
    if (!v->child && !v->offscreen) gtk_window_present(GTK_WINDOW(v->toplevel));
    gtk_widget_grab_focus(GTK_WIDGET(v->view));
    return {};
  });
}

Status GtkWindowShell::close(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    ShellView* v = find(label);
    if (!v) return no_view(label);
    // Destroying the holder destroys the view, which forgets it and reports the end.
    gtk_widget_destroy(v->toplevel);
    return {};
  });
}

Status GtkWindowShell::set_title(std::string_view label, std::string_view title) {
  return on_main<Status>([&]() -> Status {
    ShellView* v = find(label);
    if (!v) return no_view(label);
    v->title = title;
    // For a window off screen the title waits in v->title until move_on_screen; for a child view
    // it is only stored.
    if (!v->child && !v->offscreen) gtk_window_set_title(GTK_WINDOW(v->toplevel), v->title.c_str());
    return {};
  });
}

Status GtkWindowShell::set_bounds(std::string_view label, Rect bounds) {
  return on_main<Status>([&]() -> Status {
    ShellView* v = find(label);
    if (!v) return no_view(label);
    // For a window this only stores the bounds, whose width and height move_on_screen uses; a
    // child view is laid out anew.
    v->bounds = bounds;
    if (v->child) {
      gtk_widget_set_size_request(GTK_WIDGET(v->view), std::max(1, whole(bounds.width)),
                                  std::max(1, whole(bounds.height)));
      // A mere move leaves the size request unchanged, so the layout has to be asked for; the
      // overlay then calls layer_position.
      gtk_widget_queue_resize(v->toplevel);
    }
    return {};
  });
}

Status GtkWindowShell::navigate(std::string_view label, std::string_view url) {
  return on_main<Status>([&]() -> Status {
    ShellView* v = find(label);
    if (!v) return no_view(label);
    // A string_view need not end in a null byte, hence the copy, which lives until the call
    // returns.
    webkit_web_view_load_uri(v->view, std::string(url).c_str());
    return {};
  });
}

Status GtkWindowShell::reload(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    ShellView* v = find(label);
    if (!v) return no_view(label);
    webkit_web_view_reload(v->view);
    return {};
  });
}

Status GtkWindowShell::run_script(std::string_view label, std::string_view script) {
  return on_main<Status>([&]() -> Status {
    ShellView* v = find(label);
    if (!v) return no_view(label);
    // The length is passed, so the script needs no closing null byte. There is no callback:
    // success means the script was handed over, and its result or error is not reported.
    webkit_web_view_evaluate_javascript(v->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

Result<std::string> GtkWindowShell::current_url(std::string_view label) {
  return on_main<Result<std::string>>([&]() -> Result<std::string> {
    ShellView* v = find(label);
    // The error text is taken out and wrapped again because the result type differs from Status.
    if (!v) return fail(no_view(label).error());
    const char* uri = webkit_web_view_get_uri(v->view);
    return std::string(uri ? uri : "");
  });
}

std::optional<double> GtkWindowShell::scale_factor(std::string_view label) {
  return on_main<std::optional<double>>([&]() -> std::optional<double> {
    // The main window is not in views_, so its widget comes from the host; an unknown label ends
    // with no value.
    GtkWidget* w = label == kMainLabel ? host_.gtk_window() : nullptr;
    if (ShellView* v = find(label)) w = v->toplevel;
    if (!w) return std::nullopt;
    // GTK 3 gives whole factors, such as 1 or 2.
    return static_cast<double>(gtk_widget_get_scale_factor(w));
  });
}

}  // namespace tw
