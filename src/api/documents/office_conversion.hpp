#pragma once
// An office file handed to the service, which converts it and files it into a module.
#include <nlohmann/json_fwd.hpp>

#include "core/args.hpp"
#include "core/result.hpp"

namespace tw::documents {

// convert_office {filename, mime, moduleId, data, fingerprint?, replaces?, allowDuplicate?,
// materialTitle?}: one multipart POST to /documents/convert (bearer only, 120 s, no refresh); the
// reply's JSON (an empty body is an error).
Result<nlohmann::json> convert_office(const Args& args);

}  // namespace tw::documents
