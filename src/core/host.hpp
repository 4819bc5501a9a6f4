#pragma once
// The window side as the rest of the program sees it: events to the page and the few window actions
// commands need. The desktop shell and the headless host (tests, tools) implement it.
#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "core/command.hpp"

namespace tw {

class Host {
 public:
  virtual ~Host() = default;
  // An event whose payload is already one compact JSON value (an ordered record): it reaches the page
  // verbatim, keys in their written order.
  virtual void emit_text(std::string_view event, const JsonText& payload) = 0;
  // A plain value, in its wire form.
  void emit(std::string_view event, const nlohmann::json& payload);
  virtual void show_main_window() = 0;
};

// Installs the process's host; events emitted before one is installed are dropped.
void set_host(Host* host);
Host* current_host();

// Emits an event to the page through the host, from any thread.
void emit(std::string_view event, const nlohmann::json& payload);
void emit_text(std::string_view event, const JsonText& payload);
void show_main_window();

}  // namespace tw
