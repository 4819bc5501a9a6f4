#include "api/calls/call_secret.hpp"

#include <mutex>

namespace tw::api::calls {
namespace {

// Its lock is held only to copy or swap, and never together with the call socket's.
struct CallSecretSlot {
  std::mutex mutex;
  std::optional<std::string> secret;
};

CallSecretSlot& call_secret_slot() {
  static CallSecretSlot slot;
  return slot;
}

}  // namespace

void store_call_secret(std::optional<std::string> secret) {
  auto& slot = call_secret_slot();
  std::lock_guard lock(slot.mutex);
  slot.secret.swap(secret);
}

std::optional<std::string> call_secret() {
  auto& slot = call_secret_slot();
  std::lock_guard lock(slot.mutex);
  return slot.secret;
}

}  // namespace tw::api::calls
