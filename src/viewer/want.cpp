/*
 * Builds wants from JSON or from plain values. The JSON route collects fields into locals that
 * start at zero, false or no tile, then goes through `make_want`, so the key is derived in one
 * place for both routes.
 */
#include "viewer/want.hpp"

#include <fmt/format.h>

#include <array>

#include "core/json_read.hpp"

namespace tw::viewer {
namespace {

// Counts elements past the fourth without storing them, so the error reports the real length: six
// elements store four, skip two and fail with "invalid length 6".
std::optional<leafmill::TileRect> read_tile(json::In& in) {
  if (in.take_null()) return std::nullopt;
  std::array<std::uint32_t, 4> values{};
  std::size_t count = 0;
  in.array([&] {
    if (count < values.size()) values[count] = in.u32();
    else in.skip();
    ++count;
  });
  if (count != values.size()) in.fail(fmt::format("invalid length {}, expected an array of length 4", count));
  return leafmill::TileRect{values[0], values[1], values[2], values[3]};
}

}  // namespace

Result<Want> want_from_json(const nlohmann::json& value) {
  // The position in this table is the index the switch below receives, so the two must be
  // reordered together.
  static constexpr json::Field kFields[] = {
      {"page"}, {"tag"}, {"tile", true, true}, {"visible", true, true}, {"quick", true, true}};
  std::uint64_t page = 0, tag = 0;
  std::optional<leafmill::TileRect> tile;
  bool visible = false, quick = false;
  auto read = json::read_value(value, [&](json::In& in) {
    in.record("struct Want", kFields, true, [&](std::size_t field) {
      switch (field) {
        case 0: page = in.u64(); break;
        case 1: tag = in.u64(); break;
        case 2: tile = read_tile(in); break;
        case 3: visible = in.boolean(); break;
        default: quick = in.boolean(); break;
      }
    });
  });
  if (!read) return fail(std::move(read.error()));
  return make_want(page, tag, tile, visible, quick);
}

Want make_want(std::uint64_t page, std::uint64_t tag, std::optional<leafmill::TileRect> tile, bool visible, bool quick) {
  Want want;
  want.key.page = page - 1;  // page 0 wraps, and `names_a_raster` gives it back as 0
  want.key.tag = tag;
  want.key.tile = tile;
  // The scale is derived from the tag, so both stay in step: tag 98304 gives 1.5.
  want.key.scale = static_cast<float>(tag) * (1.0f / 65536.0f);
  want.key.kind = leafmill::kRasterJob;
  want.key.quick = quick;
  want.visible = visible;
  return want;
}

bool names_a_raster(const Want& want) { return leafmill::page_number(want.key) != 0 && want.key.tag != 0; }

}  // namespace tw::viewer
