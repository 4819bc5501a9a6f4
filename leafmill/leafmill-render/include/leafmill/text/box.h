#pragma once

namespace leafmill::text {

// An axis-aligned box in page units; y grows downward, so y0 is the top edge.
struct Box {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

}  // namespace leafmill::text
