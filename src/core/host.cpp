#include "core/host.hpp"

#include <atomic>

#include "core/wire_json.hpp"

namespace tw {
namespace {
std::atomic<Host*> installed{nullptr};
}

void Host::emit(std::string_view event, const nlohmann::json& payload) { emit_text(event, {wire_json(payload)}); }

void set_host(Host* host) { installed.store(host, std::memory_order_release); }
Host* current_host() { return installed.load(std::memory_order_acquire); }

void emit(std::string_view event, const nlohmann::json& payload) {
  if (Host* h = current_host()) h->emit(event, payload);
}

void emit_text(std::string_view event, const JsonText& payload) {
  if (Host* h = current_host()) h->emit_text(event, payload);
}

void show_main_window() {
  if (Host* h = current_host()) h->show_main_window();
}

}  // namespace tw
