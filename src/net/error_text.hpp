#pragma once
// Turning a failed answer of the study service into the texts the interface shows or decodes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::net {

// A 2xx status.
bool is_success(std::uint16_t status);

// The body of a 2xx answer unchanged; otherwise fails with the readable service error:
// "[code] message (status)", the bracket only for a plain identifier, "request failed" for a missing
// message, or "duplicate_document:" and the error's details as compact JSON.
Result<std::string> check_api_response(std::uint16_t status, std::string_view body);

// The error's `code`, trimmed, when the body is {"error":{"code":"…",…}}.
std::optional<std::string> api_error_code(std::string_view body);

// "api_error:" followed by {"code","details","message","status"} in that order; for non-2xx answers.
std::string api_error_text(std::uint16_t status, std::string_view body);

}  // namespace tw::net
