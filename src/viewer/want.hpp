#pragma once
// One raster the viewer wants from a session: a page or a tile of it at a scale, and the pool job
// that renders it.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "leafmill/raster/page_job.hpp"

namespace tw::viewer {

// `key` is the want's key in the session and in the pool, and the job that renders it; `visible`
// is not part of it.
struct Want {
  leafmill::PageJob key;
  bool visible = false;
};

// The want of a page numbered from 1 (as commands and addresses number it) at a scale tag (the
// scale x 65536): the pool job of that page at tag / 65536, with `quick` as given.
Want make_want(std::uint64_t page, std::uint64_t tag, std::optional<leafmill::TileRect> tile = std::nullopt, bool visible = false,
               bool quick = false);

// False for page 0 or tag 0, which name no raster: callers drop such wants.
bool names_a_raster(const Want& want);

// The object form {"page","tag","tile","visible","quick"} or the array form [page, tag, tile,
// visible, quick] of 2 to 5 elements; the reader's own error text otherwise.
Result<Want> want_from_json(const nlohmann::json& value);

}  // namespace tw::viewer
