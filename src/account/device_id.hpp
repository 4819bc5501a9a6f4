#pragma once
// The device identifier: base64url (no padding) of SHA-256("tarnwell:" + the trimmed machine id),
// 43 characters. The machine id itself is never sent anywhere.
#include <string>

#include "core/result.hpp"

namespace tw::account {

// Derived anew on every call.
Result<std::string> compute_device_id();

// Derived once per process on first use; the empty text when that failed (not retried).
const std::string& device_id_value();

}  // namespace tw::account
