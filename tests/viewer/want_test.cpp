// Reading wants in both JSON forms, and the pool job each one names.
#include "json/json.hpp"
#include "viewer/want.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tw::viewer {
namespace {

// Prints page, tag, tile, visible and quick in that order, with "-" for no tile, or "err " and the
// message. The page goes through page_number, so it reads as it was sent and not as the job's
// index from 0.
std::string read(const char* text) {
  auto want = want_from_json(nlohmann::json::parse(text));
  if (!want) return "err " + want.error();
  const auto& key = want->key;
  std::string tile = key.tile ? fmt::format("{},{},{},{}", key.tile->x, key.tile->y, key.tile->width, key.tile->height) : "-";
  return fmt::format("{} {} {} {} {}", leafmill::page_number(key), key.tag, tile, want->visible, key.quick);
}

// The array form may stop after the tag, and what is missing becomes no tile and false. The forms
// differ on extras: an unknown key in an object is ignored, while a sixth array element is an
// error. Numbers are not converted, so -1, 1.5 and a tile value of 2^32 are refused with messages
// compared word for word.
TEST(Wants, BothFormsWithTheirDefaultsAndErrors) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {"[5, 131072]", "5 131072 - false false"},
      {"[5, 131072, null, true]", "5 131072 - true false"},
      {"[1, 65536, [0, 0, 256, 256], true, true]", "1 65536 0,0,256,256 true true"},
      {R"({"page": 2, "tag": 65536, "tile": [1, 2, 3, 4], "visible": true, "other": 1})", "2 65536 1,2,3,4 true false"},
      {R"({"tag": 65536, "page": 3, "tile": null})", "3 65536 - false false"},
      {"[5]", "err invalid length 1, expected struct Want with 5 elements"},
      {"[1, 2, null, true, false, 7]", "err trailing characters"},
      {R"({"page": 1})", "err missing field `tag`"},
      {R"({"page": 1, "tag": 2, "tile": [0, 0, 256]})", "err invalid length 3, expected an array of length 4"},
      {R"({"page": 1, "tag": 2, "tile": [0, 0, 256, 256, 1]})", "err invalid length 5, expected an array of length 4"},
      {"[-1, 65536]", "err invalid value: integer `-1`, expected u64"},
      {"[1.5, 65536]", "err invalid type: floating point `1.5`, expected u64"},
      {"[1, 65536, [0, 0, 4294967296, 1]]", "err invalid value: integer `4294967296`, expected u32"},
      {"[1, 65536, null, 1]", "err invalid type: integer `1`, expected a boolean"},
      {"\"page\"", "err invalid type: string \"page\", expected struct Want"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

// Page 3 becomes index 2, and tag 98304 divided by 65536 gives scale 1.5, which a float holds
// exactly, so comparing with == is sound.
TEST(Wants, TheKeyIsThePoolJobWithoutVisibility) {
  const auto want = make_want(3, 98304, leafmill::TileRect{256, 0, 256, 256}, true, true);
  const auto& key = want.key;
  EXPECT_EQ(key.page, 2u);
  EXPECT_EQ(key.tag, 98304u);
  EXPECT_EQ(key.scale, 1.5f);
  EXPECT_EQ(key.tile, (leafmill::TileRect{256, 0, 256, 256}));
  EXPECT_TRUE(key.quick);
  EXPECT_EQ(key.kind, leafmill::kRasterJob);
  // The two wants differ in visibility alone and must share a key; otherwise a page scrolling into
  // view would count as a new job.
  EXPECT_EQ(make_want(3, 98304, leafmill::TileRect{256, 0, 256, 256}, false, true).key, key);
}

// Only zeros are ruled out. The largest page number still passes, because this check knows nothing
// of how many pages a document has.
TEST(Wants, PageZeroAndTagZeroNameNoRaster) {
  EXPECT_TRUE(names_a_raster(make_want(1, 1)));
  EXPECT_FALSE(names_a_raster(make_want(0, 65536)));
  EXPECT_FALSE(names_a_raster(make_want(1, 0)));
  EXPECT_TRUE(names_a_raster(make_want(UINT64_MAX, 65536)));
}

}  // namespace
}  // namespace tw::viewer
