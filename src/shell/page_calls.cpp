/*
 * Takes a page's call through the permission check, then looks for its command in the shell's own
 * table and after that in the dispatcher. Handlers in the table return a Reply, which
 * route_page_call hands to call.resolve, while a dispatched command resolves the call itself. The
 * handlers share the PageContext: its listeners hold what pages subscribed to, and its host and
 * shell carry events and window requests.
 */
#include "shell/page_calls.hpp"

#include <fmt/format.h>

#include "core/window_shell.hpp"
#include "core/wire_json.hpp"
#include "json/json.hpp"
#include "shell/app_context_instance.hpp"
#include "shell/deep_link.hpp"
#include "shell/permission_check.hpp"
#include "shell/window_rules.hpp"

namespace tw {
namespace {

using ShellCommand = Reply (*)(PageContext&, const Call&, const Args&);

// A default-constructed json is null, and the in-place tags pick the json alternative of a
// successful reply.
Reply null_reply() { return Reply(std::in_place, std::in_place_type<nlohmann::json>); }

// Reads the number as signed and refuses a negative one before the cast, which would turn -1 into
// 18446744073709551615.
Result<std::uint64_t> arg_id(const Args& args, std::string_view key) {
  auto v = arg_i64(args, key);
  if (!v) return fail(v.error());
  if (*v < 0) return fail(args_error(args.command, key, "invalid value: integer, expected u32"));
  return static_cast<std::uint64_t>(*v);
}

Reply listen(PageContext& page, const Call& call, const Args& args) {
  auto event = arg_string(args, "event");
  if (!event) return fail(event.error());
  auto handler = arg_id(args, "handler");
  if (!handler) return fail(handler.error());
  return ReplyValue(nlohmann::json(page.listeners.listen(*event, call.webview, *handler)));
}

Reply unlisten(PageContext& page, const Call&, const Args& args) {
  auto event = arg_string(args, "event");
  if (!event) return fail(event.error());
  auto id = arg_id(args, "eventId");
  if (!id) return fail(id.error());
  page.listeners.unlisten(*event, *id);
  return null_reply();
}

Reply emit_from_page(PageContext& page, const Call& call, const Args& args) {
  auto event = arg_string(args, "event");
  if (!event) return fail(event.error());
  // Stays null when the page sent no payload, so listeners still get a value.
  nlohmann::json payload;
  if (args.payload.is_object()) {
    auto it = args.payload.find("payload");
    if (it != args.payload.end()) payload = *it;
  }
  page.host.emit(*event, payload);
  // The host hears the event first, then the native listeners of the window shell, if there is
  // one, together with the window it came from.
  if (WindowShell* shell = current_window_shell()) shell->deliver(*event, call.window, payload);
  return null_reply();
}

// The member pointer picks the AppWindow method, so show and focus share one path. A missing shell
// or main window counts as success; only a failed request becomes an error.
Reply window_request(PageContext& page, Status (AppWindow::*request)()) {
  if (!page.shell) return null_reply();
  if (auto window = page.shell->main_window()) {
    auto done = ((*window).*request)();
    if (!done) return fail(done.error());
  }
  return null_reply();
}

Reply deep_link_get_current(PageContext&, const Call&, const Args&) {
  auto links = current_deep_links();
  if (!links) return null_reply();
  return ReplyValue(nlohmann::json(*links));
}

Reply app_version(PageContext&, const Call&, const Args&) {
  const auto& context = shell_app_context();
  if (!context) return fail(context.error());
  return ReplyValue(nlohmann::json(context->package.version.to_string()));
}

Reply window_show(PageContext& page, const Call&, const Args&) { return window_request(page, &AppWindow::show); }
Reply window_set_focus(PageContext& page, const Call&, const Args&) {
  return window_request(page, &AppWindow::set_focus);
}

struct ShellCommandDef {
  std::string_view name;
  ShellCommand run;
};

constexpr ShellCommandDef kShellCommands[] = {
    {"plugin:app|version", app_version},       {"plugin:deep-link|get_current", deep_link_get_current},
    {"plugin:event|emit", emit_from_page},     {"plugin:event|listen", listen},
    {"plugin:event|unlisten", unlisten},       {"plugin:window|set_focus", window_set_focus},
    {"plugin:window|show", window_show},
};

}  // namespace

std::vector<std::string_view> shell_command_names() {
  std::vector<std::string_view> names;
  for (const auto& def : kShellCommands) names.push_back(def.name);
  return names;
}

void append_page_event(std::string& out, std::string_view event, std::uint64_t listener_id, std::string_view payload) {
  // Spare bytes beyond the object itself. With an empty out, event a, id 7 and payload 1, the head
  // takes 30 bytes, so 30 + 1 + 1 + 16 = 48 are reserved and 32 written.
  constexpr std::size_t kClosingRoom = 16;
  auto head = fmt::format(R"({{"event":{},"id":{},"payload":)", wire_json(event), listener_id);
  out.reserve(out.size() + head.size() + payload.size() + 1 + kClosingRoom);
  out += head;
  out += payload;
  out += '}';
}

void route_page_call(PageContext& page, Call call, const std::string& page_url) {
  const CallOrigin origin{call.webview, call.window, page_url};
  // The check comes before any lookup, so a refused caller gets the refusal even for a command
  // that doesn't exist.
  auto allowed = page.permissions ? check_permission(*page.permissions, origin, call.command, call.args)
                                  : check_permission(origin, call.command, call.args);
  if (!allowed) {
    call.resolve(fail(allowed.error()));
    return;
  }
  // The shell's table is searched first, so a dispatcher command with the same name would not be
  // reached.
  for (const auto& def : kShellCommands) {
    if (def.name != call.command) continue;
    Args args{def.name, call.args, call.bytes_payload, call.webview};
    call.resolve(def.run(page, call, args));
    return;
  }
  // False means that no command took the call, so it must be answered here or the page would wait
  // for its reply.
  bool found = page.commands ? page.commands->dispatch(call) : dispatch_command(call);
  if (!found) call.resolve(fail(command_not_found_text(call.command)));
}

}  // namespace tw
