#pragma once
// The desktop's credential store: the Secret Service (libsecret) on Linux. An entry is a secret text
// keyed by (service, user name).
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::platform {

// Whether a Secret Service is on the session bus (running or activatable). Probed on first use and
// remembered for the process.
bool secret_service_reachable();

// Checks that the store can be opened; the store's error text when it cannot.
Status open_credential_store();

// The stored text; nothing when the entry is missing or cannot be read for any reason.
std::optional<std::string> read_credential(std::string_view service, std::string_view user);

// Replaces the entry's text; the store's error text on failure.
Status write_credential(std::string_view service, std::string_view user, std::string_view secret);

// Removes the entry; every failure (a missing entry included) is ignored.
void delete_credential(std::string_view service, std::string_view user);

// Test seam: forgets the remembered probe so the next use probes again.
void reset_secret_service_probe_for_test();

}  // namespace tw::platform
