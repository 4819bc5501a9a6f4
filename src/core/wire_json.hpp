#pragma once
// How a JSON value travels to the page and to tools: compact text, ill-formed UTF-8 replaced by U+FFFD.
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tw {

std::string wire_json(const nlohmann::json& value);

}  // namespace tw
