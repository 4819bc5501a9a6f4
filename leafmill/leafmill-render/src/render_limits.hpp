#pragma once
// The limits that more than one part of the render library needs: one definition each.
#include <cstddef>
#include <cstdint>

namespace leafmill {

// The stack of every thread the library starts (the render pool's workers and collector).
inline constexpr std::size_t kThreadStackBytes = std::size_t{2} << 20;
// Name and number trees deeper than this are taken as damaged (or cyclic through fresh objects).
inline constexpr std::uint32_t kMaxNameOrNumberTreeDepth = 32;

}  // namespace leafmill
