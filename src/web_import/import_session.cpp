/*
 * Holds the process-wide state of the page imports: two atomic timing values and a mutex-guarded
 * map from window label to owner. Owner pointers are only compared, never dereferenced, so an
 * entry may name an import that has already ended.
 */
#include "web_import/import_session.hpp"

#include <atomic>
#include <map>

namespace tw::web_import {
namespace {

std::atomic<std::int64_t> wait_ms{150'000};
std::atomic<int> tick_override{0};

std::mutex owners_mutex;
std::map<std::string, const void*, std::less<>> owners;

}  // namespace

std::chrono::milliseconds page_wait() { return std::chrono::milliseconds(wait_ms.load()); }
void set_page_wait_for_test(std::chrono::milliseconds wait) { wait_ms.store(wait.count()); }

int page_tick_ms(int default_ms) {
  int override_ms = tick_override.load();
  return override_ms > 0 ? override_ms : default_ms;
}
void set_page_tick_ms_for_test(int ms) { tick_override.store(ms); }

// Fills in the first placeholder only; a script without one comes back unchanged.
std::string with_tick(std::string_view script, int default_ms) {
  constexpr std::string_view kPlaceholder = "__TW_TICK_MS__";
  std::string out(script);
  if (auto at = out.find(kPlaceholder); at != std::string::npos)
    out.replace(at, kPlaceholder.size(), std::to_string(page_tick_ms(default_ms)));
  return out;
}

void claim_window(const std::string& label, const void* owner) {
  std::lock_guard lock(owners_mutex);
  // Overwrites an earlier claim, after which the former owner fails `owns_window`.
  owners[label] = owner;
}

void release_window(const std::string& label, const void* owner) {
  std::lock_guard lock(owners_mutex);
  // The owner check keeps a superseded import from erasing its successor's claim.
  if (auto it = owners.find(label); it != owners.end() && it->second == owner) owners.erase(it);
}

bool owns_window(const std::string& label, const void* owner) {
  std::lock_guard lock(owners_mutex);
  auto it = owners.find(label);
  return it != owners.end() && it->second == owner;
}

}  // namespace tw::web_import
