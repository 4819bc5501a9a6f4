#pragma once
// Hands a URL to the user's default web browser.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::platform {

// Returns once the system has accepted the URL, or with the system's error text.
Status open_in_browser(std::string_view url);

// Test seam: URLs go to `opener` instead of the system (none: the system again).
void set_url_opener_for_test(std::function<Status(const std::string&)> opener);

}  // namespace tw::platform
