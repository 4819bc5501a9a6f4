// The child view `web-embed` inside the main window, and the page window `web-original`.

#include <mutex>

#include "core/args.hpp"
#include "core/host.hpp"
#include "json/json.hpp"
#include "platform/browser.hpp"
#include "web_import/embed_bounds.hpp"
#include "web_import/import_request.hpp"
#include "web_import/import_window.hpp"
#include "web_import/web_commands.hpp"
#include "web_import/web_url.hpp"

namespace tw::web_import {
namespace {

constexpr const char* kEmbed = "web-embed";
constexpr const char* kPageWindow = "web-original";

// The link the child view was last shown with; a holder that throws leaves the mark.
struct EmbedUrl {
  std::mutex mutex;
  std::optional<std::string> url;
  // Nothing here resets it: once set, `show_existing` keeps failing, and the other users leave
  // `url` alone.
  bool broken = false;
} embed_url;

// Runs `f` under the lock and returns its result; an exception sets the mark and is passed on. `f`
// must not call this function again, because the mutex is not recursive.
template <class F>
auto with_embed_url(F f) {
  std::lock_guard lock(embed_url.mutex);
  try {
    return f();
  } catch (...) {
    embed_url.broken = true;
    throw;
  }
}

Result<nlohmann::json> done() { return nlohmann::json(nullptr); }

Result<nlohmann::json> status_reply(const Status& s) {
  if (!s) return fail(s.error());
  return done();
}

// A missing key, a null or a payload that is no object gives an empty optional. A value that is
// present but not readable as a number is still an error.
Result<std::optional<double>> arg_opt_number(const Args& args, std::string_view key) {
  if (!args.payload.is_object()) return std::optional<double>();
  auto it = args.payload.find(key);
  if (it == args.payload.end() || it->is_null()) return std::optional<double>();
  auto v = arg_f64(args, key);
  if (!v) return fail(v.error());
  return std::optional<double>(*v);
}

struct RectArgs {
  double x, y, width, height;
  std::optional<double> dpr;
};

// Stops at the first unreadable member, in the order x, y, width, height, dpr; only dpr may be
// absent.
Result<RectArgs> read_rect(const Args& args) {
  RectArgs r{};
  for (auto [key, out] : {std::pair{"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}}) {
    auto v = arg_f64(args, key);
    if (!v) return fail(v.error());
    *out = *v;
  }
  auto dpr = arg_opt_number(args, "dpr");
  if (!dpr) return fail(dpr.error());
  r.dpr = *dpr;
  return r;
}

nlohmann::json load_event(bool finished, const std::string& url) {
  return {{"event", finished ? "finished" : "started"}, {"url", url}};
}

// Gives an empty string for an address that doesn't parse, so load events carry a text in every
// case.
std::string normalised(const std::string& url) {
  auto parsed = parse_url(url);
  return parsed ? parsed->href() : std::string();
}

// The callbacks capture nothing, so they don't depend on the command that created the view and can
// run long after it has returned.
ChildViewSpec embed_spec(const Url& link, Rect bounds) {
  ChildViewSpec spec;
  spec.label = kEmbed;
  spec.parent = "main";
  spec.url = link.href();
  spec.bounds = bounds;
  spec.allow_navigation = [](const std::string& url) { return is_showable_url(url); };
  spec.on_new_window = [](const std::string& url) {
    // Only http(s) addresses go to the browser; other schemes are dropped without a word to the
    // page or the interface.
    auto parsed = parse_url(url);
    if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) (void)platform::open_in_browser(url);
  };
  spec.on_load = [](bool finished, const std::string& url) { emit("web-embed-load", load_event(finished, normalised(url))); };
  spec.on_title = [](const std::string& title) { emit("web-embed-title", {{"title", title}}); };
  return spec;
}

// Reuses the child view: navigates if the link differs from the last one shown, then places and
// shows it. The comparison and the navigation share one lock, so two simultaneous calls can't
// leave a recorded link that differs from the last navigation.
Result<nlohmann::json> show_existing(WindowShell& shell, const Url& link, Rect bounds) {
  auto href = link.href();
  auto navigated = with_embed_url([&]() -> Result<bool> {
    if (embed_url.broken) return fail("poisoned lock: another task failed inside");
    // Compares with the link last asked for, not with the view's present address. A user who has
    // followed links inside the view stays where they are when the same link is shown again.
    if (embed_url.url == href) return false;
    if (auto moved = shell.navigate(kEmbed, href); !moved) return fail(moved.error());
    // Recorded only after the navigation was accepted, so a failed one is tried again on the next
    // call.
    embed_url.url = href;
    return true;
  });
  if (!navigated) return fail(navigated.error());
  // Without a navigation there is no new load to report, so a "finished" event is sent by hand,
  // with the address the view holds now, or an empty one if it can't be read.
  if (!*navigated) {
    auto current = shell.current_url(kEmbed);
    emit("web-embed-load", load_event(true, current ? normalised(*current) : std::string()));
  }
  // Placed before it is shown, so a hidden view doesn't appear at its old position first.
  if (auto moved = shell.set_bounds(kEmbed, bounds); !moved) return fail(moved.error());
  return status_reply(shell.show(kEmbed));
}

// Validates everything first, then either reuses the child view or creates it. Creation goes
// through the event loop and is waited for, so success means the view exists.
Result<nlohmann::json> web_view_show(const Args& args) {
  auto url = arg_string(args, "url");
  if (!url) return fail(url.error());
  auto rect = read_rect(args);
  if (!rect) return fail(rect.error());
  auto link = parse_web_url(*url);
  if (!link) return fail(link.error());
  // `parse_web_url` lets loopback hosts such as localhost through; this check refuses them.
  if (!is_showable_url(*link)) return fail("[web_invalid_url] that address can't be shown here");
  WindowShell* shell = current_window_shell();
  if (!shell) return fail("main window not found");
  auto bounds = main_window(*shell, rect->x, rect->y, rect->width, rect->height, rect->dpr);
  if (!bounds) return fail(bounds.error());
  if (shell->exists(kEmbed)) return show_existing(*shell, *link, *bounds);
  if (!shell->exists("main")) return fail("main window not found");
  Status created;
  // There are two separate failures: the task could not be handed over, or it ran and the view was
  // not created. `created` may be captured by reference because the call waits.
  if (auto handed = shell->run_and_wait([&] { created = shell->create_child_view(embed_spec(*link, *bounds)); });
      !handed)
    return fail(handed.error());
  if (!created) return fail(created.error());
  // Runs only after a successful creation, so a failed one leaves no link behind. With the mark
  // set, the view stays up but its link isn't recorded.
  with_embed_url([&] {
    if (!embed_url.broken) embed_url.url = link->href();
  });
  return done();
}

// Runs `request` on the child view when there is one; null otherwise.
Result<nlohmann::json> on_embed(Status (WindowShell::*request)(std::string_view)) {
  WindowShell* shell = current_window_shell();
  if (!shell || !shell->exists(kEmbed)) return done();
  return status_reply((shell->*request)(kEmbed));
}

Result<nlohmann::json> web_view_set_bounds(const Args& args) {
  auto rect = read_rect(args);
  if (!rect) return fail(rect.error());
  WindowShell* shell = current_window_shell();
  // With no child view there is nothing to place, so the answer is null even when the main window
  // is missing.
  if (!shell || !shell->exists(kEmbed)) return done();
  auto bounds = main_window(*shell, rect->x, rect->y, rect->width, rect->height, rect->dpr);
  if (!bounds) return fail(bounds.error());
  return status_reply(shell->set_bounds(kEmbed, *bounds));
}

Result<nlohmann::json> web_view_hide(const Args&) { return on_embed(&WindowShell::hide); }
Result<nlohmann::json> web_view_reload(const Args&) { return on_embed(&WindowShell::reload); }

Result<nlohmann::json> web_view_close(const Args&) {
  // The link is forgotten before the close and even without a view. If the close then fails, the
  // next show navigates afresh instead of taking the page as already shown.
  with_embed_url([] {
    if (!embed_url.broken) embed_url.url.reset();
  });
  return on_embed(&WindowShell::close);
}

Result<nlohmann::json> web_view_back(const Args&) {
  WindowShell* shell = current_window_shell();
  if (!shell || !shell->exists(kEmbed)) return done();
  // At the first history entry the script has no effect, and the command still succeeds.
  return status_reply(shell->run_script(kEmbed, "history.back()"));
}

}  // namespace

// Answers as soon as the task is handed to the event loop. What fails later is not reported to the
// caller: a failed build is logged, and errors on an existing window are ignored.
Result<nlohmann::json> open_web_page(const Args& args) {
  auto url = arg_string(args, "url");
  if (!url) return fail(url.error());
  auto title = arg_opt_string(args, "title");
  if (!title) return fail(title.error());
  auto link = parse_web_url(*url);
  if (!link) return fail(link.error());
  WindowShell* shell = current_window_shell();
  if (!shell) return fail(kNoWindowShell);
  auto href = link->href();
  // Dereferencing the host is valid because `parse_web_url` refuses links without one.
  auto chosen = title_or(*title, *link->host);
  // Captures copies of the texts, as the task may run after this function has returned.
  auto handed = shell->run([shell, href, chosen] {
    // Reuses the one page window, which keeps its present size; the dimensions below apply only to
    // a new one.
    if (shell->exists(kPageWindow)) {
      (void)shell->navigate(kPageWindow, href);
      (void)shell->set_title(kPageWindow, chosen);
      (void)shell->show(kPageWindow);
      (void)shell->focus(kPageWindow);
      return;
    }
    WindowSpec spec;
    spec.label = kPageWindow;
    spec.url = href;
    spec.title = chosen;
    spec.width = 1100;
    spec.height = 820;
    if (auto built = shell->build_window(std::move(spec)); !built)
      log_line("[web-original] could not open the page window: " + built.error());
  });
  if (!handed) return fail(handed.error());
  return done();
}

// The link-only import: it opens no window and passes neither html nor page text, so the body
// carries just the normalised link, the module id and, when not blank, title and language.
Result<nlohmann::json> import_web(const Args& args) {
  auto url = arg_string(args, "url");
  if (!url) return fail(url.error());
  auto module_id = arg_string(args, "moduleId");
  if (!module_id) return fail(module_id.error());
  auto title = arg_opt_string(args, "title");
  if (!title) return fail(title.error());
  auto language = arg_opt_string(args, "language");
  if (!language) return fail(language.error());
  auto link = parse_web_url(*url);
  if (!link) return fail(link.error());
  return post_web_import({link->href(), *module_id, *title, std::nullopt, std::nullopt, *language});
}

namespace {
constexpr CommandDef kWebViewCommands[] = {
    {"import_quizlet_webview", Mode::Async, import_quizlet_webview},
    {"import_web", Mode::Async, import_web},
    {"import_web_webview", Mode::Async, import_web_webview},
    {"open_web_page", Mode::Async, open_web_page},
    {"web_view_back", Mode::Async, web_view_back},
    {"web_view_close", Mode::Async, web_view_close},
    {"web_view_hide", Mode::Async, web_view_hide},
    {"web_view_reload", Mode::Async, web_view_reload},
    {"web_view_set_bounds", Mode::Async, web_view_set_bounds},
    {"web_view_show", Mode::Async, web_view_show},
};
}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const CommandDef> web_import_commands() { return kWebViewCommands; }

}  // namespace tw::web_import
