#pragma once
// The updater's HTTP GET over the process's HTTP client (http and https only, redirects included).
#include "shell/updater.hpp"

namespace tw {

Result<UpdateHttpAnswer> update_http_get(const std::string& url, const std::string& accept, std::size_t max_body);

}  // namespace tw
