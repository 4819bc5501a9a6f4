// Watch settings: the strict stored form, byte-exact saves and the serialised updates.
#include "auto_import/watch_settings.hpp"

#include "db/db_fixture.hpp"
#include "db/kv.hpp"

namespace tw::auto_import {
namespace {

using MaybeSettings = std::optional<Settings>;

class WatchSettings : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    open_guest();
  }
  // Reads the raw text without the settings parser, so tests can compare the exact bytes.
  static std::optional<std::string> stored() { return *db::kv_get(WATCH_SETTINGS_KEY); }
};

// enabled and folders are required, autoAdd and lastMs fall back to false and 0, and an unknown
// key is ignored. A null is not the same as a missing key, and a repeated key is refused. lastMs
// must be written as a plain integer: 1e3 fails, and so does 9223372036854775808, one more than a
// signed 64-bit value holds. The array form is positional, with two to four elements.
TEST(SettingsFromJson, ObjectAndArrayForms) {
  const struct {
    std::string_view text;
    MaybeSettings expected;  // none: unreadable
  } cases[] = {
      {R"({"enabled":true,"folders":[]})", Settings{true, {}, false, 0}},
      {R"( {"enabled":false,"folders":["/a","/b","/a"],"autoAdd":true,"lastMs":-7} )",
       Settings{false, {"/a", "/b", "/a"}, true, -7}},
      {R"({"running":{"x":[1]},"enabled":true,"folders":["/a"]})", Settings{true, {"/a"}, false, 0}},
      {R"({"enabled":true})", std::nullopt},
      {R"({"folders":["/a"]})", std::nullopt},
      {R"({"enabled":"true","folders":[]})", std::nullopt},
      {R"({"enabled":true,"folders":[],"lastMs":1.5})", std::nullopt},
      {R"({"enabled":true,"folders":[],"lastMs":1e3})", std::nullopt},
      {R"({"enabled":true,"folders":[],"lastMs":9223372036854775808})", std::nullopt},
      {R"({"enabled":true,"enabled":false,"folders":[]})", std::nullopt},
      {R"({"enabled":null,"folders":[]})", std::nullopt},
      {R"({"enabled":true,"folders":[],"autoAdd":null})", std::nullopt},
      {R"({"enabled":true,"folders":[1]})", std::nullopt},
      {R"({"enabled":true,"folders":[]} x)", std::nullopt},
      {R"([true,["/a"]])", Settings{true, {"/a"}, false, 0}},
      {R"([true,["/a"],true])", Settings{true, {"/a"}, true, 0}},
      {R"([true,["/a"],true,5])", Settings{true, {"/a"}, true, 5}},
      {R"([true])", std::nullopt},
      {R"([true,["/a"],true,5,6])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = settings_from_json(c.text);
    // Any failure becomes nullopt before comparing, so the table does not check the reason.
    EXPECT_EQ(got ? MaybeSettings(*got) : std::nullopt, c.expected) << c.text;
  }
}

TEST_F(WatchSettings, DefaultWhenNothingReadableIsStored) {
  EXPECT_EQ(watch_settings_load(), Settings{});
  // Valid JSON without folders counts as unreadable and loads as the defaults, just like an empty
  // store.
  ASSERT_TRUE(db::kv_set(WATCH_SETTINGS_KEY, R"({"enabled":true})"));
  EXPECT_EQ(watch_settings_load(), Settings{});
}

TEST_F(WatchSettings, SavesCompactlyInDeclaredOrderAndReadsBack) {
  // The repeated "/b" must survive in its place: the list is neither sorted nor rid of duplicates.
  const Settings settings{true, {"/b", "/a \"q\"", "/b"}, true, -5};
  ASSERT_TRUE(watch_settings_save(settings));
  EXPECT_EQ(stored(), R"({"enabled":true,"folders":["/b","/a \"q\"","/b"],"autoAdd":true,"lastMs":-5})");
  EXPECT_EQ(watch_settings_load(), settings);
}

TEST_F(WatchSettings, TouchMovesOnlyAnEnabledMark) {
  // With nothing stored, touching must not create a record.
  touch_watch_time(10);
  EXPECT_EQ(stored(), std::nullopt);

  // The odd spacing, key order and extra key would be lost in any rewrite, so equal bytes prove
  // that a disabled record was not saved again.
  const std::string disabled = R"( {"folders":["/a"], "enabled":false, "extra":1} )";
  ASSERT_TRUE(db::kv_set(WATCH_SETTINGS_KEY, disabled));
  touch_watch_time(10);
  EXPECT_EQ(stored(), disabled);

  ASSERT_TRUE(watch_settings_save({true, {"/a"}, false, 3}));
  // The new mark replaces the old one even when it is smaller, here -20 after 3.
  touch_watch_time(-20);
  EXPECT_EQ(watch_settings_load(), (Settings{true, {"/a"}, false, -20}));
}

TEST_F(WatchSettings, UpdateSeesTheStoredRecordAndMaySaveNothing) {
  // seen starts with a value, so finding it empty afterwards proves that the callback ran and was
  // given no record.
  std::optional<Settings> seen = Settings{true, {"x"}, true, 1};
  ASSERT_TRUE(update_watch_settings([&](std::optional<Settings> s) {
    seen = s;
    return std::optional<Settings>();
  }));
  EXPECT_EQ(seen, std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  ASSERT_TRUE(update_watch_settings([](std::optional<Settings>) { return std::optional<Settings>(Settings{true, {"/w"}}); }));
  ASSERT_TRUE(update_watch_settings([&](std::optional<Settings> s) {
    seen = s;
    return std::optional<Settings>();
  }));
  EXPECT_EQ(seen, (Settings{true, {"/w"}, false, 0}));
}

}  // namespace
}  // namespace tw::auto_import
