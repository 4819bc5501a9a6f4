// import_quizlet_webview: scrolls a Quizlet set in a hidden window, collecting its lines, then posts
// them to the service.
#include <memory>

#include "core/args.hpp"
#include "core/unicode.hpp"
#include "net/request.hpp"
#include "web_import/import_session.hpp"
#include "web_import/import_window.hpp"
#include "web_import/page_scripts.hpp"
#include "web_import/web_commands.hpp"
#include "web_import/web_url.hpp"

namespace tw::web_import {
namespace {

constexpr const char* kQuizletLabel = "quizlet-import";
constexpr int kQuizletTickMs = 650;

struct Payload {
  std::string title, text;
};

// Counts by letting `next_code_point` move `at` forward; used for the log line, where a byte count
// would overstate text with non-ASCII characters.
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) next_code_point(text, at);
  return n;
}

// Sends the cleaned title and the collected text, logs the outcome either way and passes the reply
// on unchanged, errors included.
Result<nlohmann::json> post_quizlet_import(const Payload& payload, const std::string& url,
                                           const std::string& module_id) {
  auto title = clean_quizlet_title(payload.title);
  nlohmann::json body = {{"url", url}, {"moduleId", module_id}, {"title", title}, {"pageText", payload.text}};
  auto reply = net::api_request_json("POST", "/quizlet", &body, true);
  if (reply)
    log_line("[quizlet] backend import OK (title=" + title + ")");
  else
    log_line("[quizlet] backend import FAILED: " + reply.error());
  return reply;
}

}  // namespace

std::string clean_quizlet_title(std::string_view title) {
  constexpr std::string_view kSuffix = "| Quizlet";
  title = trim_white_space(title);
  while (title.ends_with(kSuffix)) title.remove_suffix(kSuffix.size());
  return std::string(trim_white_space(title));
}

// Checks arguments, link and shell before any window exists, then opens the window and blocks
// until the page delivers its text or the wait runs out. The post happens only with a delivered
// payload.
Result<nlohmann::json> import_quizlet_webview(const Args& args) {
  auto url = arg_string(args, "url");
  if (!url) return fail(url.error());
  auto module_id = arg_string(args, "moduleId");
  if (!module_id) return fail(module_id.error());
  auto window_title = arg_opt_string(args, "windowTitle");
  if (!window_title) return fail(window_title.error());

  auto link = parse_url(*url);
  if (!link) return fail("[bad_link] invalid Quizlet URL");
  WindowShell* shell = current_window_shell();
  if (!shell) return fail(kNoWindowShell);

  // Shared with the text listener, so a late event still finds a live slot. Its address also
  // serves as the owner token.
  auto slot = std::make_shared<OneShot<Payload>>();
  // Declared after the slot, so it is destroyed first, and the token's address can't be reused
  // while the window is being cleaned up.
  ImportWindow window(*shell, slot.get(), kQuizletLabel);
  std::vector<ImportListener> listeners;
  listeners.push_back({"quizlet-text", [slot](const nlohmann::json& payload) {
                         auto fields = read_text_fields(payload, {"title", "text"});
                         // Malformed or blank text leaves the slot open, so a later event can
                         // still succeed.
                         if (!fields || is_blank((*fields)[1])) return;
                         Payload p{(*fields)[0], (*fields)[1]};
                         // Passes a copy, so the callback can still read `p`. The callback runs
                         // only for the accepted delivery, which keeps repeated events out of the
                         // log.
                         slot->deliver(p, [&] {
                           log_line("[quizlet] received " + std::to_string(code_points(p.text)) +
                                    " chars via IPC, title=" + p.title);
                         });
                       }});
  // Needs only the token for comparison and so takes no share of the slot.
  listeners.push_back({"quizlet-challenge", [shell, owner = slot.get()](const nlohmann::json&) {
                         reveal_window(*shell, owner, kQuizletLabel);
                       }});

  WindowSpec spec;
  spec.label = kQuizletLabel;
  // The window loads the normalised address, while the post below sends the one the caller gave.
  spec.url = link->href();
  spec.title = title_or(*window_title, "Importing from Quizlet — solve the check to continue");
  spec.width = 960;
  spec.height = 760;
  spec.hidden = true;
  spec.init_script = with_tick(k_quizlet_collect_js, kQuizletTickMs);
  // A window that is closed or never built only lets the wait run out.
  auto opened = window.open(std::move(listeners), std::move(spec), nullptr);
  // An early return here still cleans up: the window's destructor calls `finish` and removes the
  // listeners.
  if (!opened) return fail(opened.error());

  auto payload = slot->wait_for(page_wait());
  // Closes the window now, so it is not left open while the request runs. The payload is already
  // copied out of the slot.
  window.finish();
  if (!payload)
    return fail("[quizlet_failed] Quizlet import timed out. The set may not have loaded, or a bot check wasn't solved.");
  return post_quizlet_import(*payload, *url, *module_id);
}

}  // namespace tw::web_import
