/*
 * Gives out the built-in base URL unless an override is set; one mutex guards the override, and
 * each caller gets a copy of its own.
 */
#include "api/calls/realtime_base.hpp"

#include <mutex>

namespace tw::api::calls {
namespace {

std::mutex realtime_test_base_mutex;
std::optional<std::string> realtime_test_base;

}  // namespace

std::string realtime_base_url() {
  std::lock_guard lock(realtime_test_base_mutex);
  return realtime_test_base.value_or(TW_REALTIME_BASE_URL);
}

void set_realtime_base_url_for_test(std::optional<std::string> url) {
  std::lock_guard lock(realtime_test_base_mutex);
  realtime_test_base = std::move(url);
}

}  // namespace tw::api::calls
