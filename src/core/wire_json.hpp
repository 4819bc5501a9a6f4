#pragma once
// How a JSON value travels to the page and to tools: compact text, ill-formed UTF-8 replaced by U+FFFD.
#include <nlohmann/json_fwd.hpp>

#include <string>

#include "core/command.hpp"

namespace tw {

std::string wire_json(const nlohmann::json& value);
// A record built in its declared key order, as the ordered reply kind carries it.
JsonText ordered_json_text(const nlohmann::ordered_json& record);

}  // namespace tw
