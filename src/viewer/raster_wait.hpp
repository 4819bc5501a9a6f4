#pragma once
// Taking one rendered raster out of a session: the only way pixels leave it.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "viewer/want.hpp"

namespace tw::viewer {

struct RasterReady {
  std::vector<std::uint8_t> pixels;  // the pool's words as bytes, 4 per pixel, in memory order
  std::uint32_t width = 0, height = 0, millis = 0;
};
struct RasterFailed {
  std::string message;
};
struct RasterGone {};
// The raster would hold more bytes than the session may keep: it is never drawn.
struct RasterTooLarge {
  std::string message;
};
using RasterWaitOutcome = std::variant<RasterReady, RasterFailed, RasterGone, RasterTooLarge>;

struct WaitLimits {
  std::chrono::milliseconds total{20'000};
  std::chrono::milliseconds slice{500};
};

// Lists the want when it is not listed, then waits for its result in slices; "no such document",
// "timed out" (the want stays listed) or the poison text otherwise. A want for page 0 or tag 0 is
// never scheduled (the want command drops such wants): it answers Gone at once. A raster larger than
// the session's budget could never be kept: it answers TooLarge at once, and is not listed.
Result<RasterWaitOutcome> raster_wait(std::uint32_t id, const Want& want, WaitLimits limits = {});

}  // namespace tw::viewer
