#include "viewer/want.hpp"

#include <fmt/format.h>

#include <array>

#include "core/json_read.hpp"

namespace tw::viewer {
namespace {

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
  static constexpr json::Field kFields[] = {
      {"page"}, {"tag"}, {"tile", true, true}, {"visible", true, true}, {"quick", true, true}};
  Want want;
  auto read = json::read_value(value, [&](json::In& in) {
    in.record("struct Want", kFields, true, [&](std::size_t field) {
      switch (field) {
        case 0: want.page = in.u64(); break;
        case 1: want.tag = in.u64(); break;
        case 2: want.tile = read_tile(in); break;
        case 3: want.visible = in.boolean(); break;
        default: want.quick = in.boolean(); break;
      }
    });
  });
  if (!read) return fail(std::move(read.error()));
  return want;
}

leafmill::PageJob raster_key(const Want& want) {
  leafmill::PageJob job;
  job.page = want.page - 1;
  job.tag = want.tag;
  job.tile = want.tile;
  job.scale = static_cast<float>(want.tag) * (1.0f / 65536.0f);
  job.kind = leafmill::kRasterJob;
  job.quick = want.quick;
  return job;
}

}  // namespace tw::viewer
