#pragma once
// The user's time zone on the service, sent only when it changed since the last accepted one.
#include <nlohmann/json_fwd.hpp>

#include "core/args.hpp"
#include "core/result.hpp"

namespace tw::api::profile {

// `timezone` trimmed of white space; empty or over 64 UTF-8 bytes answers false with nothing read or
// sent, and so does a zone equal byte for byte to `me.timezone.sent`. Otherwise PUT /me/timezone;
// once accepted the zone is stored (only while the same scope is open) and the answer is true.
Result<nlohmann::json> set_user_timezone(const Args& args);

}  // namespace tw::api::profile
