#pragma once
// Puts an empty array where a planner reply left a list out or set it to null, so the interface always
// finds the lists it expects.
#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tw::planner {

// `path` is a list of steps separated by single spaces; "*" walks every element of an array (never a
// member named "*"). Only the last step adds anything: a missing or null member of an object that is
// already there becomes []; every other value, and every shape the walk does not fit, stays as it is.
void ensure_array_at(nlohmann::json& value, std::string_view path);

}  // namespace tw::planner
