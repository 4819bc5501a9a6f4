#pragma once
// Figures (images at outside addresses) kept under files/figures, named by the interface's key.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::downloads {

// The figure's file "{files}/figures/{sha256(key) hex}.webp", downloaded from `url` when it is not
// there yet; with an empty url and no file, "figure not cached (offline)".
Result<std::string> cache_figure(std::string_view key, std::string_view url);

}  // namespace tw::downloads
