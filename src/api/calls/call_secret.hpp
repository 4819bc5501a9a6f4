#pragma once
// The client secret of the current lesson call, kept from call_start's reply for the SDP exchange and
// never handed to the page, written to disk or logged.
#include <optional>
#include <string>

namespace tw::api::calls {

// Replaces the stored secret; nothing clears it.
void store_call_secret(std::optional<std::string> secret);
// A copy of the stored secret.
std::optional<std::string> call_secret();

}  // namespace tw::api::calls
