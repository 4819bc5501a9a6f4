#pragma once
// Where the realtime voice service answers SDP offers: fixed when the program is built
// (TW_REALTIME_BASE_URL), never taken from the study service or the page.
#include <optional>
#include <string>

namespace tw::api::calls {

// The service's base URL, without a trailing slash.
std::string realtime_base_url();

// Test seam: another base URL (a fake endpoint on loopback); none: the built-in one again.
void set_realtime_base_url_for_test(std::optional<std::string> url);

}  // namespace tw::api::calls
