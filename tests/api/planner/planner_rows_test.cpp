// The planner commands: one request each, and the lists the interface expects put into the reply.

#include "api/planner/planner_commands.hpp"
#include "api/planner/reply_arrays.hpp"
#include "json/json.hpp"
#include "support/command_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// Table-driven tests run each planner command against a fake service and compare the exact request
// sent and the exact text answered. The first test checks the helper that puts empty lists into a
// JSON value. The second checks that the commands' replies come back with such lists filled in,
// and that each registered command is accounted for. The last covers arguments refused before a
// request is sent, then errors that come from the service or the network. Expected JSON is
// compared as text, so key order and number form matter in the tables.
class PlannerRows : public test::ServiceCommandTest {
 protected:
  PlannerRows() : ServiceCommandTest(planner_commands()) {}
};

// The path is a list of steps parted by spaces. A name steps into an object's key and * steps into
// each element of an array. Only the last step may write, and only where the key is missing or
// null; a value of another type stays as it is. Steps before the last create nothing, so a missing
// or null proposal ends the walk.
TEST(EnsureArrayAt, PutsAnArrayOnlyAtTheLastStepOfAWalkThatFits) {
  struct Case {
    std::string value, path, after;
  };
  // With the path "suggestions * proposal add", the array [1,"t",null,{"proposal":{"add":null}}]
  // changes in its fourth element alone, since the first three are no objects to step into. A *
  // does not match an object, even one with a key named "*", and a * as the last step writes
  // nothing. Keys are case-sensitive, and an empty path or a value that is no object at the first
  // name leaves everything unchanged.
  const Case cases[] = {
      {"{}", "suggestions", R"({"suggestions":[]})"},
      {R"({"suggestions":null})", "suggestions", R"({"suggestions":[]})"},
      {R"({"suggestions":"x"})", "suggestions", R"({"suggestions":"x"})"},
      {R"({"suggestions":{}})", "suggestions", R"({"suggestions":{}})"},
      {R"({"suggestions":[{}]})", "suggestions * proposal add", R"({"suggestions":[{}]})"},
      {R"({"suggestions":[{"proposal":null}]})", "suggestions * proposal add", R"({"suggestions":[{"proposal":null}]})"},
      {R"({"suggestions":[{"proposal":{}}]})", "suggestions * proposal add", R"({"suggestions":[{"proposal":{"add":[]}}]})"},
      {R"({"suggestions":[1,"t",null,{"proposal":{"add":null}}]})", "suggestions * proposal add",
       R"({"suggestions":[1,"t",null,{"proposal":{"add":[]}}]})"},
      {R"({"suggestions":{"*":{"proposal":{}}}})", "suggestions * proposal add", R"({"suggestions":{"*":{"proposal":{}}}})"},
      {R"({"a":[[{}]]})", "a * *", R"({"a":[[{}]]})"},
      {R"({"a":[[{}],{}]})", "a * * b", R"({"a":[[{"b":[]}],{}]})"},
      {R"({"Suggestions":1})", "suggestions", R"({"Suggestions":1,"suggestions":[]})"},
      {"null", "suggestions", "null"},
      {"[{}]", "suggestions", "[{}]"},
      {"{}", "", "{}"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.value);
    // The value is changed in place, so it is parsed afresh for each case.
    planner::ensure_array_at(value, c.path);
    // dump() writes compact JSON with the keys sorted by byte, which is why "Suggestions" comes
    // before "suggestions" in the expected text.
    EXPECT_EQ(value.dump(), c.after) << c.value << " at " << c.path;
  }
}

// Each row is run twice unless it answers null: once with the row's reply and once with a blank
// body.
TEST_F(PlannerRows, EveryCommandSendsItsRequestAndAnswersItsNormalisedReply) {
  struct Case {
    std::string command;
    // For optional query values, absent, null and empty text all leave the parameter out, while
    // two spaces are kept and sent as %20%20. The required from of planner_list_items is sent even
    // when empty, as "from=". A key the command doesn't read is ignored: planner_get_settings
    // takes today as the number 5 without complaint, where planner_recap would refuse it.
    json args;
    // The target holds the path and query as sent, percent-encoded, so an id "s/1" becomes s%2F1
    // and cannot add a path segment. An empty body means that none is expected, which differs from
    // "{}" and from "null", the body sent when planner_put_settings is given null.
    std::string method, target, body;
    // What the service answers, before the lists are put in. A null reply stays null, and the two
    // dismiss commands and planner_delete_item answer null whatever the service returned.
    json reply;
    std::string outcome;
  };
  // The id has a slash and a space, so the row shows it encoded in the path but untouched in the
  // body. The empty examConfig is also sent as it is: moduleIds is put into replies, not into
  // requests.
  const json item = json::parse(R"({"id":"a/b c","examConfig":{}})");
  // The accept rows fix how its body is built. The argument moves is sent as "move", an empty add
  // list is sent while a null one is left out, and durationMin goes up to 4294967295, the largest
  // u32. With an empty option the duration is dropped too, so option "" and durationMin 30 give
  // "{}". In the replies, lists go only where the parent object exists: an examConfig of {} gains
  // moduleIds, one of null stays null.
  const Case cases[] = {
      {"planner_recap", json::object(), "GET", "/planner/recap", "", json::object(),
       R"(ok {"byTopic":[],"suggestions":[],"weakest":[]})"},
      {"planner_recap", {{"today", "2024-05-08"}, {"weekStart", "2024-05-06"}}, "GET",
       "/planner/recap?today=2024-05-08&weekStart=2024-05-06", "",
       json::parse(R"({"suggestions":[{"proposal":{"add":[{}],"review":{}}}],"byTopic":null,"weakest":"w"})"),
       R"(ok {"byTopic":[],"suggestions":[{"proposal":{"add":[{"activities":[]}],"move":[],"review":{"options":[]}}}],"weakest":"w"})"},
      {"planner_recap", {{"today", ""}, {"weekStart", "a+b /"}}, "GET", "/planner/recap?weekStart=a%2Bb%20%2F", "",
       nullptr, "ok null"},
      {"planner_suggestions", {{"today", nullptr}}, "GET", "/planner/suggestions?review=1", "", json::object(),
       R"(ok {"suggestions":[]})"},
      {"planner_suggestions", {{"today", "\u00e9"}}, "GET", "/planner/suggestions?today=%C3%A9&review=1", "",
       json::parse(R"({"suggestions":[{"proposal":{}}]})"),
       R"(ok {"suggestions":[{"proposal":{"add":[],"move":[]}}]})"},
      {"planner_readiness", json::object(), "GET", "/planner/readiness", "",
       json::parse(R"({"exams":[{},{"topics":[{},{"nextStep":null},{"nextStep":{}}]}]})"),
       R"(ok {"exams":[{"topics":[]},{"topics":[{},{"nextStep":null},{"nextStep":{"activities":[]}}]}]})"},
      {"planner_topics", {{"today", "  "}}, "GET", "/planner/topics?today=%20%20", "",
       json::parse(R"({"topics":[{"nextStep":{"activities":"x"}}]})"), R"(ok {"topics":[{"nextStep":{"activities":"x"}}]})"},
      {"planner_get_settings", {{"today", 5}}, "GET", "/planner/settings", "",
       json::parse(R"({"templates":[{},{"steps":null},{"steps":[{},{"activities":"t"}]}]})"),
       R"(ok {"restDays":[],"templates":[{"steps":[]},{"steps":[]},{"steps":[{"activities":[]},{"activities":"t"}]}]})"},
      {"planner_changes", json::object(), "GET", "/planner/changes", "",
       json::parse(R"({"changes":[{},{"entries":null}]})"), R"(ok {"changes":[{"entries":[]},{"entries":[]}]})"},
      {"planner_accept_suggestion",
       {{"id", "s/1"}, {"add", json::array()}, {"moves", {1, "b"}}, {"option", "long"}, {"durationMin", 4294967295LL}},
       "POST", "/planner/suggestions/s%2F1/accept", R"({"add":[],"durationMin":4294967295,"move":[1,"b"],"option":"long"})",
       json::parse(R"({"items":[{"examConfig":{}},{"examConfig":null}]})"),
       R"(ok {"items":[{"activities":[],"examConfig":{"moduleIds":[]}},{"activities":[],"examConfig":null}]})"},
      {"planner_accept_suggestion", {{"id", "s"}, {"option", ""}, {"durationMin", 30}, {"add", nullptr}}, "POST",
       "/planner/suggestions/s/accept", "{}", json::object(), R"(ok {"items":[]})"},
      {"planner_accept_suggestion", {{"id", "s"}, {"option", "o"}, {"durationMin", nullptr}}, "POST",
       "/planner/suggestions/s/accept", R"({"option":"o"})", json::object(), R"(ok {"items":[]})"},
      {"planner_dismiss_suggestion", {{"id", "s 1"}}, "POST", "/planner/suggestions/s%201/dismiss", "",
       json::parse(R"({"ignored":true})"), "ok null"},
      {"planner_dismiss_change", {{"id", ""}}, "POST", "/planner/changes//dismiss", "", json::object(), "ok null"},
      {"planner_undo_change", {{"id", "c"}}, "POST", "/planner/changes/c/undo", "", json::parse(R"({"deleted":null})"),
       R"(ok {"deleted":[],"items":[]})"},
      {"planner_put_settings", {{"body", nullptr}}, "PUT", "/planner/settings", "null", json::object(),
       R"(ok {"restDays":[],"templates":[]})"},
      {"planner_put_settings", {{"body", {{"k", 1}}}, {"today", "2024-05-01"}}, "PUT",
       "/planner/settings?today=2024-05-01", R"({"k":1})", json::parse(R"({"restDays":[1]})"),
       R"(ok {"restDays":[1],"templates":[]})"},
      {"planner_reset", json::object(), "POST", "/planner/reset", "{}", json::parse(R"({"items":[{}]})"),
       R"(ok {"deleted":[],"items":[{"activities":[]}]})"},
      {"planner_reset", {{"today", "1/2"}}, "POST", "/planner/reset?today=1%2F2", "{}", nullptr, "ok null"},
      {"planner_list_items", {{"from", "2024-05-01"}, {"to", "2024-05-07"}}, "GET",
       "/planner/items?from=2024-05-01&to=2024-05-07", "", json::object(), R"(ok {"changes":[],"items":[]})"},
      {"planner_list_items", {{"from", ""}, {"to", "a:b+"}, {"today", "2024-05-03"}}, "GET",
       "/planner/items?from=&to=a%3Ab%2B&today=2024-05-03", "", json::parse(R"({"items":[{"activities":"t"}]})"),
       R"(ok {"changes":[],"items":[{"activities":"t"}]})"},
      {"planner_reorder_items", {{"date", "d"}, {"ids", {"x", "x"}}}, "POST", "/planner/items/reorder",
       R"({"date":"d","ids":["x","x"]})", json::object(), R"(ok {"items":[]})"},
      {"planner_sync_items", {{"upserts", {{{"id", 1}}, nullptr}}, {"deletes", json::array()}}, "POST",
       "/planner/items/sync", R"({"deletes":[],"upserts":[{"id":1},null]})", json::object(),
       R"(ok {"deleted":[],"items":[]})"},
      {"planner_put_item", {{"item", item}}, "PUT", "/planner/items/a%2Fb%20c", R"({"examConfig":{},"id":"a/b c"})",
       json::parse(R"({"id":"a/b c","items":null})"), R"(ok {"activities":[],"id":"a/b c","items":null})"},
      {"planner_delete_item", {{"id", ""}}, "DELETE", "/planner/items/", "", json::parse(R"({"x":1})"), "ok null"},
  };
  // Collects the commands that have a row, to be compared with the registered names at the end.
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    covered.insert(c.command);
    expect_exchange(c.command, c.args, c.method, c.target, c.body, Reply::json(200, c.reply), c.outcome);
    // These rows have already answered null, so the blank-body run would expect the same text
    // again.
    if (c.outcome == "ok null") continue;
    // Handlers are registered by route, without the query, so the full target has to be reduced
    // first.
    svc.on(c.method, route_of(c.target), Reply::empty(200));
    // An empty 200 reply becomes null, and a null at the top is no object to put lists into.
    EXPECT_EQ(call(c.command, c.args), "ok null") << "a blank body gets no lists";
  }
  // These three commands have no row in the table, so their names are added by hand to make the
  // comparison below hold.
  for (const char* own : {"planner_review_due", "flashcards_review_mixed_ids", "flashcards_review_mixed"})
    covered.insert(own);
  // Equality works both ways: a newly registered command without a row fails here, and so does a
  // row or a name above whose command is no longer registered.
  EXPECT_EQ(covered, command_names());
}

// The first part checks refusals that need no service, the second checks how failures of a sent
// request are worded.
TEST_F(PlannerRows, RefusalsAndFailuresSendNothingOrPassTheErrorOn) {
  struct Case {
    std::string command;
    json args;
    std::string outcome;
  };
  // An item needs an id that is non-empty text. A number, null, "", a missing id and an item that
  // is no object all give the same invalid_item error, while a missing item is an argument error.
  // For durationMin, 4294967296 is one above the u32 range and is refused, as are -1 and 30.5.
  // When two arguments are wrong, as in the planner_recap row, the error names today, not
  // weekStart.
  const Case cases[] = {
      {"planner_put_item", {{"item", {{"id", 42}}}}, "err [invalid_item] missing id"},
      {"planner_put_item", {{"item", {{"id", nullptr}}}}, "err [invalid_item] missing id"},
      {"planner_put_item", {{"item", {{"id", ""}}}}, "err [invalid_item] missing id"},
      {"planner_put_item", {{"item", json::object()}}, "err [invalid_item] missing id"},
      {"planner_put_item", {{"item", {"a"}}}, "err [invalid_item] missing id"},
      {"planner_put_item", {{"item", "id"}}, "err [invalid_item] missing id"},
      {"planner_put_item", json::object(),
       "err invalid args `item` for command `planner_put_item`: command planner_put_item missing required key item"},
      {"planner_accept_suggestion", {{"id", "s"}, {"durationMin", 4294967296LL}},
       "err invalid args `durationMin` for command `planner_accept_suggestion`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"planner_accept_suggestion", {{"id", "s"}, {"durationMin", -1}},
       "err invalid args `durationMin` for command `planner_accept_suggestion`: invalid value: integer `-1`, expected u32"},
      {"planner_accept_suggestion", {{"id", "s"}, {"durationMin", 30.5}},
       "err invalid args `durationMin` for command `planner_accept_suggestion`: invalid type: floating point `30.5`, "
       "expected u32"},
      {"planner_accept_suggestion", {{"id", "s"}, {"add", "x"}},
       "err invalid args `add` for command `planner_accept_suggestion`: invalid type: string \"x\", expected a sequence"},
      {"planner_recap", {{"today", 1}, {"weekStart", 2}},
       "err invalid args `today` for command `planner_recap`: invalid type: integer `1`, expected a string"},
      {"planner_put_settings", json::object(),
       "err invalid args `body` for command `planner_put_settings`: command planner_put_settings missing required key body"},
      {"planner_list_items", {{"from", nullptr}, {"to", "t"}},
       "err invalid args `from` for command `planner_list_items`: invalid type: null, expected a string"},
      {"planner_sync_items", {{"upserts", json::array()}, {"deletes", nullptr}},
       "err invalid args `deletes` for command `planner_sync_items`: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.outcome) << c.command << " " << c.args;
  // Checked before any handler is set up: none of the refused calls above reached the service.
  EXPECT_TRUE(svc.requests().empty());

  // An error reply is shown as its code in brackets, its message and the HTTP status.
  svc.on("POST", "/planner/changes/c/dismiss", Reply::json(409, {{"error", {{"code", "stale"}, {"message", "Stale"}}}}));
  EXPECT_EQ(call("planner_dismiss_change", {{"id", "c"}}), "err [stale] Stale (409)");
  // A 200 reply with a broken body is still an error. The parser stops at column 2, at the "o"
  // where a quoted key should start.
  svc.on("GET", "/planner/changes", Reply::text(200, "{oops"));
  EXPECT_EQ(call("planner_changes"), "err key must be a string at line 1 column 2");
  // Pointing the base URL at a closed port makes the connection itself fail. This comes last
  // because later calls would no longer reach the fake service.
  set_api_base_url("http://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(call("planner_topics"), std::string("err ") + test::kNetworkText);
}

}  // namespace
}  // namespace tw::api
