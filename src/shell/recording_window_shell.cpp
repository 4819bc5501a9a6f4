/*
 * Stands in for real windows with a map of records keyed by label, which windows and child views
 * share. Most requests go through record, which logs them and may answer with a queued failure,
 * and then alter the view under the mutex. Handlers and hooks are copied out under the lock and
 * called after it is released, because the mutex isn't recursive and a callback may call the shell
 * again. Child views load through child_load, whether they are created, navigated or follow a
 * link.
 */
#include "shell/recording_window_shell.hpp"

#include <fmt/format.h>

#include "json/json.hpp"
#include "shell/permission_check.hpp"

namespace tw {

// The main window is put in directly, so it appears in no request and triggers no build hook.
RecordingWindowShell::RecordingWindowShell() {
  RecordedView main;
  main.label = "main";
  main.visible = true;
  views_.emplace("main", std::move(main));
}

Status RecordingWindowShell::run(std::function<void()> task) {
  // A failure queued for run keeps the task from running at all. run_and_wait logs nothing, so no
  // failure can be queued for it.
  if (auto s = record("run", "", ""); !s) return s;
  task();
  return {};
}

Status RecordingWindowShell::run_and_wait(const std::function<void()>& task) {
  task();
  return {};
}

// Logs the request and answers a failure queued for its kind; the caller holds no lock.
Status RecordingWindowShell::record(std::string op, std::string_view label, std::string detail) {
  std::lock_guard lock(mutex_);
  // The request is logged before the failure is looked up, so failed requests show in the log too.
  // op is copied here because the lookup below still needs it.
  requests_.push_back({op, std::string(label), std::move(detail)});
  if (auto it = failures_.find(op); it != failures_.end()) {
    // The text is moved out before erase destroys the entry. Erasing makes the failure count once:
    // the next request of the same kind goes through.
    auto error = std::move(it->second);
    failures_.erase(it);
    return fail(error);
  }
  return {};
}

Status RecordingWindowShell::change(std::string op, std::string_view label, std::string detail,
                                    const std::function<void(RecordedView&)>& apply) {
  // record has released the mutex when it returns, so it can be taken again below. Calling it with
  // the lock held would deadlock.
  if (auto s = record(std::move(op), label, std::move(detail)); !s) return s;
  std::lock_guard lock(mutex_);
  auto it = views_.find(label);
  if (it == views_.end()) return fail(fmt::format("no window or web view labelled {}", label));
  // apply runs under the lock and must not call a method of the shell that locks. An unknown label
  // has already been logged by now and fails without a change.
  apply(it->second);
  return {};
}

bool RecordingWindowShell::exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return views_.contains(label);
}

Status RecordingWindowShell::build_window(WindowSpec spec) {
  if (auto s = record("build", spec.label, spec.url); !s) return s;
  std::function<void(const WindowSpec&)> hook;
  {
    std::lock_guard lock(mutex_);
    // A second window with the same label is refused and the first record stays as it was, though
    // the request is in the log.
    if (views_.contains(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    RecordedView v;
    v.label = spec.label;
    v.visible = !spec.hidden;
    v.url = spec.url;
    v.title = spec.title;
    v.bounds = {0, 0, spec.width, spec.height};
    v.history = {spec.url};
    v.window = spec;
    views_.emplace(spec.label, std::move(v));
    // Copied under the lock, so that on_build can replace the hook from another thread while this
    // copy runs.
    hook = on_build_;
  }
  if (hook) hook(spec);
  return {};
}

Status RecordingWindowShell::create_child_view(ChildViewSpec spec) {
  auto bounds = fmt::format("{} {} {} {}", spec.bounds.x, spec.bounds.y, spec.bounds.width, spec.bounds.height);
  if (auto s = record("create", spec.label, spec.url + " " + bounds); !s) return s;
  {
    std::lock_guard lock(mutex_);
    if (!views_.contains(spec.parent)) return fail("no window labelled " + spec.parent);
    if (views_.contains(spec.label)) return fail("a web view labelled " + spec.label + " already exists");
    RecordedView v;
    v.label = spec.label;
    v.child = true;
    v.visible = true;
    v.bounds = spec.bounds;
    v.embed = spec;
    views_.emplace(spec.label, std::move(v));
  }
  // The record is stored without a URL; this load fills in the URL and the first history entry and
  // calls the load handler. It must follow the insertion, since child_load does nothing for a
  // label it can't find.
  child_load(spec, spec.url);
  return {};
}

Status RecordingWindowShell::show(std::string_view label) {
  return change("show", label, "", [](RecordedView& v) { v.visible = true; });
}
Status RecordingWindowShell::hide(std::string_view label) {
  return change("hide", label, "", [](RecordedView& v) { v.visible = false; });
}
Status RecordingWindowShell::focus(std::string_view label) {
  // Nothing in the record changes, but an unknown label still fails and the request is logged.
  return change("focus", label, "", [](RecordedView&) {});
}
Status RecordingWindowShell::set_title(std::string_view label, std::string_view title) {
  return change("title", label, std::string(title), [&](RecordedView& v) { v.title = title; });
}
Status RecordingWindowShell::set_bounds(std::string_view label, Rect b) {
  return change("bounds", label, fmt::format("{} {} {} {}", b.x, b.y, b.width, b.height),
                [&](RecordedView& v) { v.bounds = b; });
}
Status RecordingWindowShell::reload(std::string_view label) {
  return change("reload", label, "", [](RecordedView&) {});
}

Status RecordingWindowShell::run_script(std::string_view label, std::string_view script) {
  // The one script commands run is the child view's "history.back()".
  return change("script", label, std::string(script), [&](RecordedView& v) {
    // The last entry is the current page, so going back needs two. A history of a, b becomes a
    // with the URL a; with a alone nothing changes. Other scripts are only logged.
    if (script == "history.back()" && v.history.size() > 1) {
      v.history.pop_back();
      v.url = v.history.back();
    }
  });
}

Status RecordingWindowShell::navigate(std::string_view label, std::string_view url) {
  // The empty change logs the request and checks the label. The navigation handler isn't asked
  // here, only in child_follow.
  if (auto s = change("navigate", label, std::string(url), [](RecordedView&) {}); !s) return s;
  std::optional<ChildViewSpec> handlers;
  {
    std::lock_guard lock(mutex_);
    auto it = views_.find(label);
    // The lock was released in between, so the view may be gone by now; that counts as success.
    if (it == views_.end()) return {};
    if (it->second.child) {
      // A child's handlers are copied so that child_load can record the URL and call them after
      // this lock ends. A window has no load handler to call, so its URL and history are set here.
      handlers = it->second.embed;
    } else {
      it->second.url = url;
      it->second.history.emplace_back(url);
    }
  }
  if (handlers) child_load(*handlers, std::string(url));
  return {};
}

Status RecordingWindowShell::close(std::string_view label) {
  // A queued failure leaves the window open. An unknown label succeeds, as destroy ignores it.
  if (auto s = record("close", label, ""); !s) return s;
  destroy(label);
  return {};
}

void RecordingWindowShell::destroy(std::string_view label) {
  std::function<void()> on_destroyed;
  {
    std::lock_guard lock(mutex_);
    auto it = views_.find(label);
    if (it == views_.end()) return;
    // Copied before erase destroys the record that holds it. By the time it runs, the label is
    // free, so exists answers false inside the handler.
    on_destroyed = it->second.window.on_destroyed;
    views_.erase(it);
  }
  if (on_destroyed) on_destroyed();
}

Result<std::string> RecordingWindowShell::current_url(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(label);
  if (it == views_.end()) return fail(fmt::format("no web view labelled {}", label));
  return it->second.url;
}

// One scale serves all labels; none can be set to act as a window whose scale is unknown.
std::optional<double> RecordingWindowShell::scale_factor(std::string_view) {
  std::lock_guard lock(mutex_);
  return scale_;
}

std::vector<ShellRequest> RecordingWindowShell::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ShellRequest> RecordingWindowShell::requests(std::string_view op) const {
  std::vector<ShellRequest> out;
  // Works on the snapshot from the other overload, which takes the lock itself, so this method
  // must not hold it.
  for (auto& r : requests())
    if (r.op == op) out.push_back(r);
  return out;
}

std::optional<RecordedView> RecordingWindowShell::view(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = views_.find(label);
  if (it == views_.end()) return std::nullopt;
  // A copy, which stays valid after the view changes or is destroyed.
  return it->second;
}

void RecordingWindowShell::fail_next(std::string op, std::string error) {
  std::lock_guard lock(mutex_);
  // One failure is held for each kind of request, so queuing a second one before the first is used
  // replaces it.
  failures_[std::move(op)] = std::move(error);
}

void RecordingWindowShell::set_scale(std::optional<double> scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

void RecordingWindowShell::on_build(std::function<void(const WindowSpec&)> hook) {
  std::lock_guard lock(mutex_);
  on_build_ = std::move(hook);
}

Status RecordingWindowShell::page_emit(std::string_view label, std::string event, const nlohmann::json& payload,
                                       std::optional<std::string> page_url) {
  std::string url;
  // A given URL is used as it is, without looking up the view; otherwise an unknown label ends
  // here with an error.
  if (page_url) {
    url = std::move(*page_url);
  } else {
    auto current = current_url(label);
    if (!current) return fail(current.error());
    url = *current;
  }
  nlohmann::json args = {{"event", event}, {"payload", payload}};
  std::string window(label);
  // The label serves as both window and web view. A refusal returns before deliver, so no listener
  // hears the event.
  if (auto allowed = check_permission({window, window, url}, "plugin:event|emit", args); !allowed) return allowed;
  deliver(event, window, payload);
  return {};
}

// The handlers come by value, so they survive if a callback closes the view. The URL and history
// are updated first, so on_load already sees the new page in the record; it is called with false,
// then with true.
void RecordingWindowShell::child_load(ChildViewSpec handlers, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    auto it = views_.find(handlers.label);
    if (it == views_.end()) return;
    it->second.url = url;
    it->second.history.push_back(url);
  }
  if (handlers.on_load) {
    handlers.on_load(false, url);
    handlers.on_load(true, url);
  }
}

bool RecordingWindowShell::child_follow(std::string_view label, const std::string& url) {
  auto v = view(label);
  if (!v || !v->child) return false;
  // Without a navigation handler any link is followed. A refused link leaves the URL and history
  // untouched.
  if (v->embed.allow_navigation && !v->embed.allow_navigation(url)) return false;
  child_load(v->embed, url);
  return true;
}

void RecordingWindowShell::child_new_window(std::string_view label, const std::string& url) {
  auto v = view(label);
  if (v && v->embed.on_new_window) v->embed.on_new_window(url);
}

void RecordingWindowShell::child_title(std::string_view label, const std::string& title) {
  auto v = view(label);
  // Only the handler is told; the title in the record changes through set_title.
  if (v && v->embed.on_title) v->embed.on_title(title);
}

}  // namespace tw
