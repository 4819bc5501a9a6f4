#pragma once
// The extension a downloaded file is stored under.
#include <string>
#include <string_view>

namespace tw::downloads {

// The name's own extension when it is 1 to 5 ASCII letters or digits (lower-cased), else the MIME
// type's (exact match; any "audio/mpeg…" is mp3), else "bin". Answered without the dot.
std::string extension_for_mime(std::string_view mime, std::string_view name);

}  // namespace tw::downloads
