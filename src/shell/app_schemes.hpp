#pragma once
// The program's URI schemes beside its own pages, by name: both hosts serve this one table.
#include <map>
#include <string>

#include "shell/scheme.hpp"

namespace tw {

const std::map<std::string, SchemeHandler>& app_schemes();

}  // namespace tw
