#pragma once
// The textbook's PDF sent to the storage address the staging reply handed out.
#include <nlohmann/json_fwd.hpp>

#include "core/args.hpp"
#include "core/result.hpp"

namespace tw::documents {

// textbook_put {uploadUrl, dataBase64}: PUT with only Content-Type application/pdf, 600 s; null.
Result<nlohmann::json> textbook_put(const Args& args);

}  // namespace tw::documents
