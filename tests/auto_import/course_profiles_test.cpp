// Course profiles against a scope database and the fake service: what is read locally, when the
// concepts are fetched again, and what a failed request keeps.
#include "auto_import/course_profiles.hpp"
#include "json/json.hpp"

#include "core/globals.hpp"
#include "db/db_fixture.hpp"
#include "db/kv.hpp"
#include "net/tokens.hpp"
#include "support/closed_port.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"

namespace tw::auto_import {
namespace {

using test::Reply;

// A fixed clock value in milliseconds that course_profiles gets through a callable, so cache ages
// can be set to the exact millisecond. It also appears digit for digit in the stored text that the
// last test expects.
constexpr std::int64_t kNow = 1'750'000'000'000;

class CourseProfiles : public db::testing::DbTest {
 protected:
  // The service address and the token are set before each test body runs. Requests therefore reach
  // the fake service unless a test sets another base URL, and "tok" is the value that the
  // Authorization check later looks for.
  void SetUp() override {
    DbTest::SetUp();
    test::use_private_credentials();
    set_api_base_url(svc.base_url());
    open_guest();
    ASSERT_TRUE(net::store_access_token("tok"));
  }

  std::vector<CourseProfile> profiles(std::int64_t now = kNow) {
    return course_profiles([now] { return now; });
  }
  std::size_t concept_requests(const std::string& id) { return svc.requests_to("GET", "/courses/" + id + "/concepts").size(); }
  // Writes a cache directly, past the fetching code. Each id gets the single objective "cached
  // <id>" and no module texts, so a test can tell from a profile's objectives whether they came
  // from this cache or from a reply. An ASSERT in a helper ends only the helper, not the test that
  // called it.
  void cache(std::int64_t fetched_ms, const std::vector<std::string>& ids) {
    Profiles cached{fetched_ms, {}};
    for (const auto& id : ids) cached.courses[id] = CachedConcepts{{"cached " + id}, {}};
    ASSERT_TRUE(db::kv_set(PROFILES_KEY, profiles_to_json(cached)));
  }
  // The result of kv_get has two levels: whether the read worked, and whether the key holds a
  // value. Both are checked before the double dereference. EXPECT is used because ASSERT needs a
  // function returning void, so a failure falls through to an empty Profiles instead of
  // dereferencing nothing.
  Profiles stored() {
    const auto text = db::kv_get(PROFILES_KEY);
    EXPECT_TRUE(text && *text);
    auto read = profiles_from_json(text && *text ? **text : "");
    EXPECT_TRUE(read) << read.error();
    return read ? *read : Profiles{};
  }

  test::FakeService svc;
};

TEST(ProfilesForm, StrictStoredText) {
  // A course entry is an array of exactly two parts, the list of objectives and the map from
  // module id to text. Unknown top-level keys, another key order, outer spaces and a negative time
  // are accepted. A time written as a float is refused even when its value is whole, and so are a
  // missing or third part, an objective that is not a string, a missing "courses", a repeated key
  // and text after the object.
  const struct {
    std::string_view text;
    bool readable;
  } cases[] = {
      {R"({"fetched_ms":5,"courses":{"c":[["o"],{"m":"t"}]},"extra":[1]})", true},
      {R"( {"courses":{},"fetched_ms":-5} )", true},
      {R"({"fetched_ms":1.7e12,"courses":{}})", false},
      {R"({"fetched_ms":1,"courses":{"c":[["o"],{"m":"t"},[]]}})", false},
      {R"({"fetched_ms":1,"courses":{"c":[["o"]]}})", false},
      {R"({"fetched_ms":1,"courses":{"c":[[1],{}]}})", false},
      {R"({"fetched_ms":1})", false},
      {R"({"fetched_ms":1,"fetched_ms":2,"courses":{}})", false},
      {R"({"fetched_ms":1,"courses":{}} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(profiles_from_json(c.text).has_value(), c.readable) << c.text;
  const Profiles profiles{7, {{"c", {{"o1", "o2"}, {{"m", "concepts"}}}}}};
  // The exact text pins the key order and the compact form. The next check reads it back and
  // expects an equal value, so writer and reader must change together.
  EXPECT_EQ(profiles_to_json(profiles), R"({"fetched_ms":7,"courses":{"c":[["o1","o2"],{"m":"concepts"}]}})");
  EXPECT_EQ(profiles_from_json(profiles_to_json(profiles)), profiles);
}

TEST(ConceptsReply, PartsOfTheExpectedShape) {
  const nlohmann::json reply = nlohmann::json::parse(R"({
    "objectives": [{"text": "Know cells"}, {"text": 5}, "loose", {"text": ""}],
    "modules": [
      {"moduleId": 42, "concepts": [{"name": "Osmosis", "description": "Water movement"},
                                     {"objective": "Explain diffusion", "name": 3}]},
      {"moduleId": "m2", "concepts": []},
      {"moduleId": "m3", "concepts": [{"other": "x"}]},
      {"moduleId": "m4", "concepts": {"name": "x"}},
      {"moduleId": true, "concepts": [{"name": "x"}]},
      {"moduleId": "m5", "concepts": [{"name": "first"}]},
      {"moduleId": "m5", "concepts": [{"name": "second", "description": ""}]}
    ]})");
  const CachedConcepts concepts = concepts_from_reply(reply);
  // An objective counts only when it is an object whose "text" is a string. The number and the
  // loose string are dropped, while the empty string is kept.
  EXPECT_EQ(concepts.objectives, (std::vector<std::string>{"Know cells", ""}));
  // Strings found in a module's concepts are joined with ". ", and the name 3 is skipped without
  // losing the objective beside it. The numeric id 42 becomes the key "42", while the id true is
  // refused. Modules that yield no strings, or whose concepts are not an array, get no entry. For
  // the repeated m5 the later module replaces the earlier one, and its empty description still
  // adds the separator, giving "second. ".
  EXPECT_EQ(concepts.modules, (std::map<std::string, std::string>{
                                  {"42", "Osmosis. Water movement. Explain diffusion"}, {"m5", "second. "}}));
  EXPECT_EQ(concepts_from_reply(nlohmann::json::array()), CachedConcepts{});
}

TEST_F(CourseProfiles, LocalFieldsLabelsAndModules) {
  // Each course covers a different gap: c1 has a full record with one instructor that is not a
  // string, c2 an empty code and instructors that are not JSON, c3 an empty title and NULL fields.
  // The only module of c4 is a plain course syllabus once spaces and case are ignored. The
  // trailing 2 in c1's module title is enough to keep that module.
  exec(R"sql(
    INSERT INTO courses (id, code, title, description, instructors, position) VALUES
      ('c1', 'BIO 101', 'Cells', ' Cells and tissues ', '["Dr. Smith", 5, "Ng"]', 0),
      ('c2', '', 'Cells', '   ', 'not nlohmann::json', 1),
      ('c3', 'BIO 101', '', NULL, NULL, 2),
      ('c4', 'CHEM 1', 'Only a syllabus', NULL, NULL, 3);
    INSERT INTO modules (id, course_id, title, position) VALUES
      ('m1', 'c1', ' Course Syllabus 2', 0), ('m2', 'c2', 'Osmosis', 0), ('m3', 'c3', 'Cells', 0),
      ('m4', 'c4', '  COURSE syllabus ', 0);
  )sql");
  svc.on("GET", "/courses/c1/concepts", Reply::json(200, {{"objectives", {{{"text", "Know cells"}}}}}));
  const auto got = profiles();
  ASSERT_EQ(got.size(), 3u);  // c4 has no usable module
  EXPECT_EQ(got[0].label, "BIO 101 \u00b7 Cells");
  EXPECT_EQ(got[0].course.instructors, (std::vector<std::string>{"Dr. Smith", "Ng"}));
  // The local description follows the fetched objectives and keeps its outer spaces. A description
  // of spaces alone adds nothing, as c2 shows below.
  EXPECT_EQ(got[0].course.objectives, (std::vector<std::string>{"Know cells", " Cells and tissues "}));
  EXPECT_EQ(got[0].module_ids, (std::vector<std::pair<std::string, std::string>>{{"m1", " Course Syllabus 2"}}));
  // An empty code is stored as absent, so the label is the title alone, without the separator. For
  // c3 it is the other way round: the label is the code, but the title stays an empty string.
  EXPECT_EQ(got[1].course.code, std::nullopt);
  EXPECT_EQ(got[1].label, "Cells");
  EXPECT_TRUE(got[1].course.objectives.empty());
  EXPECT_TRUE(got[1].course.instructors.empty());
  EXPECT_EQ(got[2].label, "BIO 101");
  EXPECT_EQ(got[2].course.title, "");
  EXPECT_EQ(to_course_in(got[2]).key, "c3");
}

TEST_F(CourseProfiles, ModuleTextsFromConceptsAndMaterials) {
  // Each row tests one rule for the material texts. A syllabus document (d4) and a document that
  // replaces another (d5) are left out, an empty title (d3) still adds its newline, and a document
  // whose fields are all NULL (d6) adds nothing.
  exec(R"sql(
    INSERT INTO courses (id, code, title) VALUES ('c', 'BIO 101', 'Cells');
    INSERT INTO modules (id, course_id, title, position) VALUES
      ('both', 'c', 'Osmosis', 0), ('materials', 'c', 'Tissues', 1), ('none', 'c', 'Organs', 2),
      ('long', 'c', 'Long', 3), ('over', 'c', 'Over', 4);
    INSERT INTO documents (id, module_id, material_title, filename, material_kind, replaces_id) VALUES
      ('d1', 'both', 'Reading', 'read.pdf', NULL, NULL),
      ('d2', 'materials', 'Slides', NULL, 'slides', NULL),
      ('d3', 'materials', '', NULL, NULL, NULL),
      ('d4', 'materials', 'Syllabus', 's.pdf', 'syllabus', NULL),
      ('d5', 'materials', 'Old', 'o.pdf', NULL, 'd2'),
      ('d6', 'long', NULL, NULL, NULL, NULL);
    INSERT INTO doc_cache (doc_id, content_text) VALUES ('d1', 'water moves');
  )sql");
  // Three cached texts cut to 3,000 characters and a title make exactly 12,000 bytes in "long": the
  // next value is still taken. In "over" they make 12,001 and reading stops.
  const std::string cached(3'500, 'a');
  for (const std::string_view module : {"long", "over"}) {
    const std::string m(module);
    // The expected texts follow the order of insertion. Sorting by id would put "-after" ahead of
    // "-t" and both ahead of the numbered rows, and the limit would then be met at another place.
    for (int i = 0; i < 3; ++i) {
      exec("INSERT INTO documents (id, module_id) VALUES ('" + m + std::to_string(i) + "', '" + m + "')");
      exec("INSERT INTO doc_cache (doc_id, content_text) VALUES ('" + m + std::to_string(i) + "', '" + cached + "')");
    }
    // Each cut text takes 3,000 bytes and a newline, so three make 9,003. A title of 2,996 with
    // its newline brings that to 12,000, and one of 2,997 to 12,001. The newline that opens the
    // expected text, after the empty concepts part, is not counted.
    const std::size_t title = m == "long" ? 2'996 : 2'997;
    exec("INSERT INTO documents (id, module_id, material_title) VALUES ('" + m + "-t', '" + m + "', '" +
         std::string(title, 'b') + "')");
    exec("INSERT INTO documents (id, module_id, material_title) VALUES ('" + m + "-after', '" + m + "', 'after')");
  }
  svc.on("GET", "/courses/c/concepts",
         Reply::json(200, nlohmann::json::parse(R"({"modules":[{"moduleId":"both","concepts":[{"name":"Osmosis"}]}]})")));
  const auto got = profiles();
  ASSERT_EQ(got.size(), 1u);
  const auto& modules = got[0].course.modules;
  ASSERT_EQ(modules.size(), 5u);
  // The concepts text comes first on its own line, followed by title, filename and cached content.
  // Without concepts that first line is empty, which is why the other texts start with a newline.
  EXPECT_EQ(modules[0].text, "Osmosis\nReading\nread.pdf\nwater moves\n");
  EXPECT_EQ(modules[1].text, "\nSlides\n\n");
  // A module with neither concepts nor materials has no text at all, not a lone newline.
  EXPECT_EQ(modules[2].text, std::nullopt);
  const std::string three = std::string(3'000, 'a') + "\n";
  EXPECT_EQ(modules[3].text, "\n" + three + three + three + std::string(2'996, 'b') + "\nafter\n");
  EXPECT_EQ(modules[4].text, "\n" + three + three + three + std::string(2'997, 'b') + "\n");
  EXPECT_EQ(modules[0].week, std::nullopt);
}

TEST_F(CourseProfiles, CacheAgeAndCompleteness) {
  // The slash in the second id must reach the service as %2F; unescaped, it would split the id
  // into two path segments.
  exec(R"sql(
    INSERT INTO courses (id, title, position) VALUES ('c1', 'One', 0), ('a/b', 'Two', 1);
    INSERT INTO modules (id, course_id, title) VALUES ('m1', 'c1', 'M'), ('m2', 'a/b', 'M');
  )sql");
  svc.on("GET", "/courses/c1/concepts", Reply::json(200, {{"objectives", {{{"text", "fetched"}}}}}));
  svc.on("GET", "/courses/a%2Fb/concepts", Reply::json(200, nlohmann::json::object()));

  // One millisecond short of 12 hours (43,200,000 ms) is still fresh. The extra entry "gone",
  // which has no local course, does not force a fetch.
  cache(kNow - 43'199'999, {"c1", "a/b", "gone"});
  EXPECT_EQ(profiles()[0].course.objectives, std::vector<std::string>{"cached c1"});
  EXPECT_EQ(svc.requests().size(), 0u);
  cache(kNow + 1'000, {"c1", "a/b"});  // a time ahead counts as fresh
  profiles();
  EXPECT_EQ(svc.requests().size(), 0u);

  // At exactly 12 hours the cache is stale, so the limit itself counts as too old.
  cache(kNow - 43'200'000, {"c1", "a/b"});
  EXPECT_EQ(profiles()[0].course.objectives, std::vector<std::string>{"fetched"});
  EXPECT_EQ(concept_requests("c1"), 1u);
  EXPECT_EQ(concept_requests("a%2Fb"), 1u);
  EXPECT_EQ(stored().fetched_ms, kNow);

  // Earlier requests are cleared so that the counts of 1 below belong to the next call alone.
  svc.clear_requests();
  cache(kNow, {"c1"});  // one course lacks an entry: every course is fetched again
  profiles();
  EXPECT_EQ(concept_requests("c1"), 1u);
  EXPECT_EQ(concept_requests("a%2Fb"), 1u);
  EXPECT_EQ(stored().courses.size(), 2u);
  EXPECT_EQ(svc.requests_to("GET", "/courses/c1/concepts").front().header("Authorization"), "Bearer tok");
}

TEST_F(CourseProfiles, OfflineRefetchKeepsOldEntriesAndWritesTheTime) {
  exec(R"sql(
    INSERT INTO courses (id, title, position) VALUES ('old', 'Old', 0), ('new', 'New', 1);
    INSERT INTO modules (id, course_id, title) VALUES ('m1', 'old', 'M'), ('m2', 'new', 'M');
  )sql");
  // An age of 50,000,000 ms is past the 12-hour limit, so a fetch is tried. "new" has no cached
  // entry to fall back on, and "gone" has no local course.
  cache(kNow - 50'000'000, {"old", "gone"});
  set_api_base_url("http://127.0.0.1:" + std::to_string(test::closed_port()));
  const auto got = profiles();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].course.objectives, std::vector<std::string>{"cached old"});
  EXPECT_TRUE(got[1].course.objectives.empty());
  const Profiles written = stored();
  // The time moves forward even though no request succeeded. The entry for "old" survives, "gone"
  // is dropped, and "new" gets no empty entry that would make it look fetched.
  EXPECT_EQ(written.fetched_ms, kNow);
  EXPECT_EQ(written.courses.size(), 1u);
  EXPECT_TRUE(written.courses.contains("old"));
}

TEST_F(CourseProfiles, NoCoursesWritesAnEmptyCacheAndNoDatabaseAsksNothing) {
  EXPECT_TRUE(profiles().empty());
  EXPECT_EQ(*db::kv_get(PROFILES_KEY), R"({"fetched_ms":1750000000000,"courses":{}})");
  db::reset_db_for_test();  // the local courses cannot be read: nothing is asked
  // The later time makes the cache just written stale, so its age cannot be the reason that no
  // request is made.
  EXPECT_TRUE(profiles(kNow + 50'000'000).empty());
  EXPECT_TRUE(svc.requests().empty());
}

}  // namespace
}  // namespace tw::auto_import
