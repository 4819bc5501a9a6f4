#pragma once
// Opening a document for viewing: confine and read the file, validate it, size and start a render
// pool and its collector, and register the session under a fresh id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tw::viewer {

struct RasterOpenReply {
  std::uint32_t id = 0;
  std::vector<std::pair<float, float>> pages;  // width, height as the document records them
  std::size_t threads = 0;
};

Result<RasterOpenReply> raster_open_task(std::string_view path, const std::optional<std::string>& password);

// {"id":…,"pages":[[w,h],…],"threads":…} in that key order; a size that is not finite is null.
std::string raster_open_reply_json(const RasterOpenReply& reply);

// Test seam: the id the next open takes.
void set_next_raster_session_id_for_test(std::uint32_t id);

}  // namespace tw::viewer
