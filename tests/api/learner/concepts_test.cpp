// Concepts: read leniently into their records and answered written afresh; a module's concepts are kept
// for offline use.
#include "api/learner/concept_records.hpp"
#include "api/learner/learner_commands.hpp"
#include "db/kv.hpp"
#include "support/command_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// Pins how concept records are read and written, and how the commands built on them behave. The
// readers are first driven directly, on parsed values and on text, to fix defaults and error
// texts; the fixture tests then run commands against a scripted service and compare request and
// outcome. module_concepts also writes its answer to the kv store and falls back to it when the
// request fails, so a success has to come before the offline steps that expect a copy.
class Concepts : public test::ServiceCommandWithDatabaseTest {
 protected:
  Concepts() : ServiceCommandWithDatabaseTest(learner_commands()) {}
};

// What an empty object reads as. The fields stand in record order, not key order, so moving one in
// concept_json breaks the comparison; lastAt and topMistake default to null, not to empty text.
const std::string kEmptyConcept =
    R"({"id":"","moduleId":"","name":"","description":"","objective":"","prereqIds":[],"mastery":0.0,)"
    R"("confidence":0.0,"status":"new","attempts":0,"lastAt":null,"topMistake":null})";

// The replaced text, "status":"new" with its quotes, is the 14 characters passed to replace. The
// new status goes in unescaped, so it must not hold quotes or backslashes.
std::string concept_with(const std::string& status) {
  auto text = kEmptyConcept;
  text.replace(text.find(R"("status":"new")"), 14, R"("status":")" + status + "\"");
  return text;
}

// A concept read from a parsed value and written back, or the reader's error.
std::string concept_round_trip(const json& value) {
  learner::Concept c;
  auto read = tw::json::read_value(value, [&](tw::json::In& in) { c = learner::read_concept(in); });
  return read ? learner::concept_json(c).dump() : "err " + read.error();
}

TEST(ConceptRecords, ReadLenientlyWrittenWhole) {
  struct Case {
    json value;
    std::string outcome;
  };
  // An empty status becomes new, but a space is kept. Whole numbers pass for mastery (1 is written
  // 1.0), while attempts refuses even 2.0 and anything past the i64 maximum. Keys are
  // case-sensitive, so Name is ignored like extra. A record may also be an array in field order:
  // three elements fill id, moduleId and name, the null leaving name empty, and a thirteenth
  // exceeds the twelve fields.
  const Case cases[] = {
      {json::object(), kEmptyConcept},
      {{{"status", ""}}, kEmptyConcept},
      {{{"status", " "}}, concept_with(" ")},
      {{{"prereqIds", nullptr}, {"mastery", 1}, {"attempts", -3}, {"lastAt", ""}, {"Name", "x"}, {"extra", 1}},
       R"({"id":"","moduleId":"","name":"","description":"","objective":"","prereqIds":[],"mastery":1.0,)"
       R"("confidence":0.0,"status":"new","attempts":-3,"lastAt":"","topMistake":null})"},
      {json::array({"c1", "m1", nullptr}),
       R"({"id":"c1","moduleId":"m1","name":"","description":"","objective":"","prereqIds":[],"mastery":0.0,)"
       R"("confidence":0.0,"status":"new","attempts":0,"lastAt":null,"topMistake":null})"},
      {{{"prereqIds", "p"}}, R"(err invalid type: string "p", expected a sequence)"},
      {{{"prereqIds", {1}}}, "err invalid type: integer `1`, expected a string"},
      {{{"mastery", "0.5"}}, R"(err invalid type: string "0.5", expected f64)"},
      {{{"attempts", 2.0}}, "err invalid type: floating point `2.0`, expected i64"},
      {{{"attempts", 2.5}}, "err invalid type: floating point `2.5`, expected i64"},
      {{{"attempts", 9223372036854775808ULL}}, "err invalid value: integer `9223372036854775808`, expected i64"},
      {nullptr, "err invalid type: null, expected struct Concept"},
      {json::array({"", "", "", "", "", nullptr, 0, 0, "", 0, nullptr, nullptr, "13th"}),
       "err invalid length 13, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(concept_round_trip(c.value), c.outcome) << c.value;

  learner::ModuleConcepts m;
  // Errors from text carry a position, and a repeated key is still visible here, whereas a parsed
  // json object holds each key once.
  auto read_text = [&](std::string_view text) {
    auto r = tw::json::read_text(text, [&](tw::json::In& in) { m = learner::read_module_concepts(in); });
    return r ? learner::module_concepts_json(m).dump() : "err " + r.error();
  };
  EXPECT_EQ(read_text(" {} "), R"({"status":"none","concepts":[]})");
  EXPECT_EQ(read_text(R"({"name":1,"status":"","concepts":null})"), R"({"status":"none","concepts":[]})");
  EXPECT_EQ(read_text(R"({"concepts":[{"name":"a","name":"b"}]})"), "err duplicate field `name` at line 1 column 31");
  EXPECT_EQ(read_text(R"({"concepts":[null]})"), "err invalid type: null, expected struct Concept at line 1 column 17");
  // The two fields are filled by then; the surplus 3 at column 15 counts as trailing characters,
  // not as the invalid length a parsed array gives.
  EXPECT_EQ(read_text(R"(["ready", [], 3])"), "err trailing characters at line 1 column 15");
  EXPECT_EQ(read_text(""), "err EOF while parsing a value at line 1 column 0");
}

TEST_F(Concepts, ReviewAndCourseMapAnswerTheirRecords) {
  struct Case {
    std::string command;
    json args;
    std::string target;
    json reply;
    std::string outcome;
  };
  // An item with no concept at all keeps the bare default, whose status is empty; an item with an
  // empty concept object goes through the reader, which turns that status into new.
  const std::string empty_item_concept = concept_with("");
  // The limit defaults to 5 and is clamped to 1 through 50: 0 is sent as 1, and 51 and 4294967295
  // as 50. courseId is trimmed before encoding and left out of the query when blank; in the course
  // path it may be empty.
  const Case cases[] = {
      {"concept_review", json::object(), "/concepts/review?limit=5", json::object(), R"(ok {"items":[]})"},
      {"concept_review", {{"limit", 0}, {"courseId", " c1 "}}, "/concepts/review?limit=1&courseId=c1",
       json::parse(R"({"items":null})"), R"(ok {"items":[]})"},
      {"concept_review", {{"limit", 51}, {"courseId", "a b/\u00e9"}}, "/concepts/review?limit=50&courseId=a%20b%2F%C3%A9",
       json::parse(R"({"items":[{},{"concept":{},"courseId":42,"reason":"due","x":1}]})"),
       R"(ok {"items":[{"concept":)" + empty_item_concept +
           R"(,"courseId":null,"courseTitle":"","moduleTitle":"","reason":""},{"concept":)" + kEmptyConcept +
           R"(,"courseId":42,"courseTitle":"","moduleTitle":"","reason":"due"}]})"},
      {"concept_review", {{"limit", 4294967295LL}, {"courseId", " "}}, "/concepts/review?limit=50",
       json::parse(R"({"items":[null]})"), "err invalid type: null, expected struct ConceptReviewItem"},
      {"course_concepts", {{"courseId", "c/1"}}, "/courses/c%2F1/concepts", json::object(),
       R"(ok {"modules":[],"objectives":[]})"},
      {"course_concepts", {{"courseId", ""}}, "/courses//concepts",
       json::parse(R"({"modules":[{"moduleId":"m","status":"","mastery":1,"x":2}],"objectives":[{"practised":null}]})"),
       R"(ok {"modules":[{"moduleId":"m","title":"","mastery":1.0,"status":"none","concepts":[]}],)"
       R"("objectives":[{"text":"","mastery":0.0,"status":"uncovered","conceptIds":[],"practised":0}]})"},
      {"course_concepts", {{"courseId", "c"}}, "/courses/c/concepts", json::parse(R"({"objectives":[{"practised":3.0}]})"),
       "err invalid type: floating point `3.0`, expected i64"},
      {"course_concepts", {{"courseId", "c"}}, "/courses/c/concepts", json::parse(R"([[], [], []])"),
       "err invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases)
    expect_exchange(c.command, c.args, "GET", c.target, "", Reply::json(200, c.reply), c.outcome);
  for (const char* command : {"concept_review", "course_concepts"}) {
    // An empty 200 body reads as null, which neither record accepts, though both accept an empty
    // object.
    svc.on("GET", std::string(command) == "concept_review" ? "/concepts/review" : "/courses/c/concepts", Reply::empty(200));
    EXPECT_EQ(call(command, {{"courseId", "c"}}),
              std::string("err invalid type: null, expected struct ") +
                  (std::string(command) == "concept_review" ? "ConceptReview" : "CourseConcepts"));
  }
  // A fraction is refused while the arguments are read; the clamp applies to whole numbers only.
  EXPECT_EQ(call("concept_review", {{"limit", 2.5}}),
            "err invalid args `limit` for command `concept_review`: invalid type: floating point `2.5`, expected u32");
  go_offline();
  EXPECT_EQ(call("course_concepts", {{"courseId", "c"}}), std::string("err ") + test::kNetworkText);
}

TEST_F(Concepts, ModuleConceptsAreKeptAndServedOnAnyFailure) {
  // Position 7 lies between the quotes of the empty id, right after {"id":". The unknown x and y
  // are absent because the answer is written from the record, not copied from the reply.
  const std::string written =
      R"({"status":"ready","concepts":[)" + concept_with("new").replace(7, 0, "c1") + "]}";
  expect_exchange("module_concepts", {{"moduleId", "a/b"}}, "GET", "/modules/a%2Fb/concepts", "",
                  Reply::json(200, json::parse(R"({"status":"ready","concepts":[{"id":"c1","x":1}],"y":2})")),
                  "ok " + written);
  // The key takes the module id as given, not in its encoded form a%2Fb, and the stored text
  // equals the answer.
  EXPECT_EQ(db::kv_get("concepts_module_a/b")->value_or("<none>"), written);

  svc.on("GET", "/modules/a%2Fb/concepts", Reply::json(500, json::object()));
  EXPECT_EQ(call("module_concepts", {{"moduleId", "a/b"}}), "ok " + written) << "a service error serves the copy";
  // A 200 with an unreadable body is answered with the reader's error; the copy is used when the
  // request itself fails.
  svc.on("GET", "/modules/a%2Fb/concepts", Reply::json(200, {{"concepts", 5}}));
  EXPECT_EQ(call("module_concepts", {{"moduleId", "a/b"}}), "err invalid type: integer `5`, expected a sequence");
  svc.on("GET", "/modules/a%2Fb/concepts", Reply::empty(200));
  EXPECT_EQ(call("module_concepts", {{"moduleId", "a/b"}}), "err invalid type: null, expected struct ModuleConcepts");
  EXPECT_EQ(db::kv_get("concepts_module_a/b")->value_or("<none>"), written) << "a bad reply changes nothing";

  go_offline();
  EXPECT_EQ(call("module_concepts", {{"moduleId", "a/b"}}), "ok " + written);
  EXPECT_EQ(call("module_concepts", {{"moduleId", "new"}}), std::string("err ") + test::kNetworkText);
  // The copy goes through the same reader, so one that cannot be read answers its own error in
  // place of the network text.
  ASSERT_TRUE(db::kv_set("concepts_module_", ""));
  EXPECT_EQ(call("module_concepts", {{"moduleId", ""}}), "err EOF while parsing a value at line 1 column 0");
  ASSERT_TRUE(db::kv_set("concepts_module_dup", R"({"status":"a","status":"b"})"));
  EXPECT_EQ(call("module_concepts", {{"moduleId", "dup"}}), "err duplicate field `status` at line 1 column 22");
  db::reset_db_for_test();
  // Still offline, so the copy is needed, and the failure to look it up replaces the network
  // error.
  EXPECT_EQ(call("module_concepts", {{"moduleId", "a/b"}}), "err db not initialised");
  set_api_base_url(svc.base_url());
  svc.on("GET", "/modules/m/concepts", Reply::json(200, json::object()));
  EXPECT_EQ(call("module_concepts", {{"moduleId", "m"}}), R"(ok {"status":"none","concepts":[]})")
      << "a success needs no database";
}

TEST_F(Concepts, AReplyIsNotKeptInAScopeOpenedMidRequest) {
  // The handler changes the scope while the request is in flight. The caller still gets the
  // answer, but neither the newly opened scope nor the guest scope may hold it afterwards, or one
  // user's data would reach another.
  svc.on("GET", "/modules/m/concepts", [](const test::Recorded&) {
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::json(200, json::object());
  });
  EXPECT_EQ(call("module_concepts", {{"moduleId", "m"}}), R"(ok {"status":"none","concepts":[]})");
  EXPECT_EQ(db::kv_get("concepts_module_m")->value_or("<none>"), "<none>");
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  EXPECT_EQ(db::kv_get("concepts_module_m")->value_or("<none>"), "<none>");
}

TEST_F(Concepts, CheckAndRebuildPassTheReplyThrough) {
  expect_exchange("check_answer", {{"student", " "}, {"reference", ""}}, "POST", "/answers/check",
                  R"({"reference":"","student":" "})", Reply::json(200, {{"verdict", "ok"}}), R"(ok {"verdict":"ok"})");
  expect_exchange("rebuild_module_concepts", {{"moduleId", "a b"}}, "POST", "/modules/a%20b/concepts/rebuild", "{}",
                  Reply::json(200, {{"queued", true}, {"z", 1}}), R"(ok {"queued":true,"z":1})");
  // These replies are not read into a record: unknown fields survive above, and an empty body
  // answers null where the concept records would refuse it.
  svc.on("POST", "/answers/check", Reply::empty(200));
  EXPECT_EQ(call("check_answer", {{"student", "a"}, {"reference", "b"}}), "ok null");
  EXPECT_EQ(call("check_answer", {{"student", "a"}, {"reference", 1}}),
            "err invalid args `reference` for command `check_answer`: invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace tw::api
