// import_web_webview: reads a page in a hidden window with the interface's Readability and our page
// script, then imports its text.
#include <memory>
#include <variant>

#include "core/args.hpp"
#include "core/unicode.hpp"
#include "web_import/import_request.hpp"
#include "web_import/import_session.hpp"
#include "web_import/import_window.hpp"
#include "web_import/page_scripts.hpp"
#include "web_import/web_commands.hpp"
#include "web_import/web_url.hpp"

namespace tw::web_import {
namespace {

constexpr const char* kReaderLabel = "web-import";
constexpr int kReaderTickMs = 700;
// Counts UTF-8 bytes, not characters: 14 characters of three bytes each make 42 and pass.
constexpr std::size_t kReadableTextBytes = 40;

struct Extracted {
  std::string html, title, text;
};
// Tells the waiter that the window is gone or was never built, so the import ends at once and
// reports something other than a time-out.
struct Closed {};
using ReaderMessage = std::variant<Extracted, Closed>;

// What the callbacks share with the waiting command; its address is the owner token of the window.
struct ReaderSession {
  OneShot<ReaderMessage> slot;
};

}  // namespace

// The check at the top skips the library when the script runs again in the same page, but the page
// script after the wrapper runs each time. The library text must define `Readability`, which the
// wrapper then publishes on `window`.
std::string reader_script(std::string_view readability_js) {
  // `module`/`exports` shadowed so the library leaves its constructor in this scope.
  return "(function () {\n  if (window.__twReadability) return;\n  var module = undefined, exports = undefined;\n" +
         std::string(readability_js) + "\n  window.__twReadability = Readability;\n})();\n" +
         with_tick(k_reader_extract_js, kReaderTickMs);
}

// Three sources can end the wait: an extract from the page, the window's destruction or a failed
// build. They all go through the one-shot slot, so whichever comes first decides the result, and
// an empty slot means a time-out.
Result<nlohmann::json> import_web_webview(const Args& args) {
  auto url = arg_string(args, "url");
  if (!url) return fail(url.error());
  auto module_id = arg_string(args, "moduleId");
  if (!module_id) return fail(module_id.error());
  auto readability = arg_string(args, "readabilityJs");
  if (!readability) return fail(readability.error());
  auto window_title = arg_opt_string(args, "windowTitle");
  if (!window_title) return fail(window_title.error());
  auto language = arg_opt_string(args, "language");
  if (!language) return fail(language.error());

  auto link = parse_web_url(*url);
  if (!link) return fail(link.error());
  WindowShell* shell = current_window_shell();
  if (!shell) return fail(kNoWindowShell);

  auto session = std::make_shared<ReaderSession>();
  ImportWindow window(*shell, session.get(), kReaderLabel);
  std::vector<ImportListener> listeners;
  listeners.push_back({"web-page-extract", [session](const nlohmann::json& payload) {
                         auto fields = read_text_fields(payload, {"html", "title", "text"});
                         // Only the shape is checked here. A well-formed but empty extract is
                         // delivered and ends the wait; whether it is readable is judged after the
                         // window is closed.
                         if (!fields) return;
                         auto& f = *fields;
                         // Written before the delivery, so extracts the slot turns down are logged
                         // too. The sizes are in bytes.
                         log_line("[web-import] received html=" + std::to_string(f[0].size()) +
                                  " text=" + std::to_string(f[2].size()) + " via IPC");
                         session->slot.deliver(Extracted{f[0], f[1], f[2]});
                       }});
  listeners.push_back({"web-page-challenge", [shell, owner = session.get()](const nlohmann::json&) {
                         reveal_window(*shell, owner, kReaderLabel);
                       }});

  WindowSpec spec;
  spec.label = kReaderLabel;
  spec.url = link->href();
  spec.title = title_or(*window_title, "Reading the page…");
  spec.width = 1000;
  spec.height = 780;
  spec.hidden = true;
  spec.init_script = reader_script(*readability);
  // Holds a share of the session, since the window may be destroyed after the command has
  // returned. When an extract was taken first, this delivery is dropped.
  spec.on_destroyed = [session] { session->slot.deliver(Closed{}); };
  // The build runs in a queued task whose error the status below doesn't carry, so it reaches the
  // waiter through the slot.
  auto opened = window.open(std::move(listeners), std::move(spec), [session](const std::string& error) {
    log_line("[web-import] could not open the reader window: " + error);
    session->slot.deliver(Closed{});
  });
  if (!opened) return fail(opened.error());

  auto message = session->slot.wait_for(page_wait());
  // Must follow the wait: finishing closes the window, and its destroy handler would otherwise
  // fill the slot with `Closed`.
  window.finish();
  if (!message) return fail("[web_timeout] the page took too long to load");
  auto* extract = std::get_if<Extracted>(&*message);
  if (!extract) return fail("[web_cancelled] the page window was closed");
  // Both conditions must hold: any non-blank html passes whatever the text's length, and without
  // html, 39 bytes of trimmed text fail while 40 pass.
  if (is_blank(extract->html) && trim_white_space(extract->text).size() < kReadableTextBytes)
    return fail("[web_unreadable] no readable text on the page");

  // Positional, in the member order of `WebImportFields`: title, html and page text stand between
  // module id and language, and swapping two of them would still compile.
  auto reply = post_web_import({*url, *module_id, extract->title, extract->html, extract->text, *language});
  if (!reply) log_line("[web-import] backend import FAILED: " + reply.error());
  return reply;
}

}  // namespace tw::web_import
