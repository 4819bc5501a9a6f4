#pragma once
// One raster the viewer wants from a session: a page or a tile of it at a scale, and the pool job
// that renders it.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "leafmill/raster/page_job.hpp"

namespace tw::viewer {

struct Want {
  std::uint64_t page = 0;  // 1-based
  std::uint64_t tag = 0;   // scale x 65536
  std::optional<leafmill::TileRect> tile{};
  bool visible = false;
  bool quick = false;
};

// The object form {"page","tag","tile","visible","quick"} or the array form [page, tag, tile,
// visible, quick] of 2 to 5 elements; the reader's own error text otherwise.
Result<Want> want_from_json(const nlohmann::json& value);

// The want's key in the session and in the pool: page index, tag, tile, scale tag / 65536, quick.
// `visible` is not part of it. Page 0 wraps, so callers drop such wants first.
leafmill::PageJob raster_key(const Want& want);

}  // namespace tw::viewer
