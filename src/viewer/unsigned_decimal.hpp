#pragma once
// The unsigned decimal numbers of TW_RASTER_MACHINE and of raster request paths.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::viewer {

// ASCII digits with at most one leading "+", fitting 64 bits; none for anything else (empty, "-",
// spaces, a lone "+").
std::optional<std::uint64_t> unsigned_decimal(std::string_view text);

}  // namespace tw::viewer
