#pragma once
// The way of every call from a page: the shell's own plug-in commands (events, window), then the
// program's commands through the dispatcher. Both hosts route through here.
#include "shell/app_shell.hpp"
#include "shell/dispatcher.hpp"
#include "shell/event_listeners.hpp"
#include "shell/permission_check.hpp"

namespace tw {

struct PageContext {
  Host& host;  // where an event a page emits goes
  // The owner of the main window the window commands act on; null on a host without windows (the
  // headless host), where they change nothing.
  AppShell* shell;
  EventListeners& listeners;
  const Dispatcher* commands = nullptr;  // null: the registered commands
  // Tests point a window's pages at their own fixtures; null: the application context's.
  const PermissionAuthority* permissions = nullptr;
};

// Passes the call through the permission check (as made by the page at `page_url`), then answers it
// exactly once through `call.resolve` (possibly later, from another thread).
void route_page_call(PageContext& page, Call call, const std::string& page_url);

// The shell's own `plugin:` commands, which route_page_call answers without the dispatcher.
std::vector<std::string_view> shell_command_names();

// Appends the event object a page listener receives, as JSON text; the payload goes in verbatim. `out`
// grows once, with room for the few bytes of script that close it, so a large payload is copied once.
void append_page_event(std::string& out, std::string_view event, std::uint64_t listener_id, std::string_view payload);

}  // namespace tw
