#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace leafmill::text::detail {

// Key that sorts floats in the IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::uint32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

// The float whose total_order_key is `key`.
inline float from_total_order_key(std::uint32_t key) {
  return std::bit_cast<float>((key & 0x80000000u) != 0 ? (key & 0x7FFFFFFFu) : ~key);
}

// Minimum and maximum that ignore a NaN operand (the other one wins). Written out rather than
// std::fmin/fmax, which are library calls without fast-math.
inline float min_ignoring_nan(float a, float b) { return std::isnan(a) || b < a ? b : a; }
inline float max_ignoring_nan(float a, float b) { return std::isnan(a) || b > a ? b : a; }

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

}  // namespace leafmill::text::detail
