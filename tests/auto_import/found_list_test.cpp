// The found list and the uploaded and dismissed fingerprints: strict stored forms, byte-exact
// saves and updates that never lose one another's entries.
#include "auto_import/found_list.hpp"

#include <thread>

#include "db/db_fixture.hpp"
#include "db/kv.hpp"

namespace tw::auto_import {
namespace {

// The numbers make each entry easy to recognise: entry(2) has id "1002", foundMs 1750000000002
// and, as 2 is even, sure true. Four digits and 60 letters give the 64 characters of a SHA-256 in
// hex, which holds for n from 0 to 8999. Distinct n give distinct ids and paths.
Found entry(int n) {
  const std::string hex = std::to_string(1000 + n);
  return Found{hex, "/docs/" + hex + ".pdf", hex + ".pdf", "pdf", 2048, hex + std::string(60, 'a'),
               "course", "BIO 101", "module", "Cells", 1'750'000'000'000 + n, n % 2 == 0, std::nullopt};
}

// Has no closing brace, so a case can append members before object() closes it. The keys sure,
// serverId and identity are left out, as a stored entry may lack them. The first "5" must stay the
// value of size and the first "-3" that of foundMs, since cases find and replace them by text.
constexpr std::string_view kEntryHead =
    R"({"id":"a","path":"/p","name":"n","ext":"pdf","size":5,"sha256":"h","courseId":"c","courseLabel":"L",)"
    R"("moduleId":"m","moduleTitle":"T","foundMs":-3)";

std::string object(std::string_view tail) { return std::string(kEntryHead) + std::string(tail) + "}"; }

class FoundList : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    open_guest();
  }
  // The outer result tells whether the store could be read, the inner one whether the key exists.
  // Call it only while the database is open.
  static std::optional<std::string> stored(std::string_view key) { return *db::kv_get(key); }
};

TEST(FoundListFromJson, StrictEntries) {
  // One bad entry refuses the whole list, as do a repeated key, text after the list and a number
  // with a fraction, even 1.0 for foundMs. Unknown keys and surrounding spaces are accepted. A
  // null serverId reads as none, while a null sure is refused.
  const struct {
    std::string text;
    int entries;  // -1: the whole list is unreadable
  } cases[] = {
      {"[]", 0},
      {" [" + object("") + "] ", 1},
      {"[" + object(R"(,"sure":true,"serverId":null)") + "," + object(R"(,"serverId":"s1","other":[{}])") + "]", 2},
      {"[" + object("") + R"(,{"id":"b"}])", -1},
      {"[" + object("").replace(kEntryHead.find("5"), 1, "2.5") + "]", -1},
      {"[" + object("").replace(kEntryHead.find("5"), 1, "-1") + "]", -1},
      {"[" + object("").replace(kEntryHead.find("-3"), 2, "1.0") + "]", -1},
      {"[" + object(R"(,"sure":null)") + "]", -1},
      {"[" + object(R"(,"id":"again")") + "]", -1},
      {"[" + object("") + "] x", -1},
      {"[[]]", -1},
      {"{}", -1},
      {"null", -1},
  };
  for (const auto& c : cases) {
    const auto got = found_list_from_json(c.text);
    EXPECT_EQ(got ? static_cast<int>(got->size()) : -1, c.entries) << c.text;
  }
  const auto read = found_list_from_json("[" + object("") + "]");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->front().foundMs, -3);
  EXPECT_FALSE(read->front().sure);
  EXPECT_EQ(read->front().serverId, std::nullopt);
}

TEST_F(FoundList, SavesEveryKeyInDeclaredOrder) {
  EXPECT_TRUE(found_list_load().empty());
  ASSERT_TRUE(found_list_save({}));
  EXPECT_EQ(stored(FOUND_LIST_KEY), "[]");

  // One unknown key and two absent ones show what a rewrite changes: other is dropped, while sure
  // and serverId come back spelled out as false and null.
  ASSERT_TRUE(db::kv_set(FOUND_LIST_KEY, "[" + object(R"(,"other":1)") + "]"));
  std::vector<Found> list = found_list_load();
  ASSERT_EQ(list.size(), 1u);
  list.push_back(entry(2));
  list.back().serverId = "srv";
  list.back().name = "Zoë \"one\"\n.pdf";
  ASSERT_TRUE(found_list_save(list));
  EXPECT_EQ(stored(FOUND_LIST_KEY),
            "[" + object(R"(,"sure":false,"serverId":null)") +
                R"(,{"id":"1002","path":"/docs/1002.pdf","name":"Zoë \"one\"\n.pdf","ext":"pdf","size":2048,)"
                R"("sha256":"1002)" + std::string(60, 'a') +
                R"(","courseId":"course","courseLabel":"BIO 101","moduleId":"module","moduleTitle":"Cells",)"
                R"("foundMs":1750000000002,"sure":true,"serverId":"srv"}])");
  EXPECT_EQ(found_list_load(), list);
}

// The file's identity is stored after the 13 keys, read back, and never shown to the page; a bad
// identity refuses the list as any bad field does.
TEST_F(FoundList, TheIdentityIsStoredButNotShown) {
  std::vector<Found> list{entry(1)};
  list[0].identity = FileIdentity{2049, 77, 2048, -5};
  ASSERT_TRUE(found_list_save(list));
  const std::string identity = R"("identity":{"device":2049,"inode":77,"size":2048,"modifiedNs":-5})";
  const std::string text = stored(FOUND_LIST_KEY).value_or("");
  // The key is written only when an identity is set; the entries saved in the test above end at
  // serverId.
  EXPECT_TRUE(text.ends_with(R"("serverId":null,)" + identity + "}]")) << text;
  EXPECT_EQ(found_list_load(), list);
  EXPECT_EQ(found_json(list[0]).dump().find("identity"), std::string::npos);
  EXPECT_EQ(found_list_from_json("[" + object(R"(,"identity":null)") + "]")->front().identity, std::nullopt);
  EXPECT_FALSE(found_list_from_json("[" + object(R"(,"identity":{"device":1})") + "]"));
}

TEST_F(FoundList, TextListsReadAsSetAndList) {
  const struct {
    std::string_view text;
    std::size_t set_size, list_size;
  } cases[] = {
      {R"(["a","b","a"])", 2, 3},
      {R"( [] )", 0, 0},
      {R"(["a",1])", 0, 0},
      {R"({"a":"b"})", 0, 0},
      {R"(["a"] x)", 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db::kv_set(UPLOADED_LIST_KEY, c.text));
    ASSERT_TRUE(db::kv_set(DISMISSED_LIST_KEY, c.text));
    EXPECT_EQ(uploaded_set_load().size(), c.set_size) << c.text;
    EXPECT_EQ(dismissed_load().size(), c.list_size) << c.text;
  }
  // The last case left both keys unreadable, so this update starts from an empty list and stores
  // just the two new values. The uploaded key keeps its old text, because only the named list is
  // written.
  ASSERT_TRUE(update_text_list(TextList::Dismissed, [](std::vector<std::string> values) {
    values.insert(values.end(), {"x", "x\"y"});
    return std::optional(values);
  }));
  EXPECT_EQ(stored(DISMISSED_LIST_KEY), R"(["x","x\"y"])");
  EXPECT_EQ(stored(UPLOADED_LIST_KEY), R"(["a"] x)");
}

TEST_F(FoundList, ConcurrentUpdatesKeepEveryEntry) {
  // The ranges 0 to 199 and 200 to 399 do not overlap, so 400 entries must remain. If load and
  // save were not one step, both threads could read the same list and the later save would drop
  // the other's entry.
  const auto add_200 = [](int first) {
    for (int n = first; n < first + 200; ++n)
      ASSERT_TRUE(update_found_list([n](std::vector<Found> list) {
        list.push_back(entry(n));
        return std::optional(list);
      }));
  };
  std::thread one(add_200, 0);
  std::thread two(add_200, 200);
  one.join();
  two.join();
  EXPECT_EQ(found_list_load().size(), 400u);
}

TEST_F(FoundList, SaveWithoutDatabaseAnswersTheStoreError) {
  db::reset_db_for_test();
  EXPECT_FALSE(found_list_save({entry(1)}));
  EXPECT_TRUE(found_list_load().empty());
}

}  // namespace
}  // namespace tw::auto_import
