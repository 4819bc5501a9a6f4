// The service command kit against the fake study service: rows through their CommandDef, each form,
// the body rules, hooks and the cached copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "api/exams/exams_commands.hpp"
#include "api/kit/forms.hpp"
#include "api/kit/row.hpp"
#include "core/encoding.hpp"
#include "core/globals.hpp"
#include "core/json_read.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "db/scope.hpp"
#include "json/json.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"
#include "support/closed_port.hpp"
#include "support/command_calls.hpp"
#include "support/dispatched_reply.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// The same text answers both a request that timed out and one that could not connect.
constexpr const char* kNetwork = "[network] No internet connection. Please check your connection and try again.";

// ---- rows ---------------------------------------------------------------------------------------

json read_even(tw::json::In& in) {
  // The remainder of a negative odd number is -1, not 1, so the test is for non-zero. The text
  // "odd" comes out behind the usual prefix that names the argument and the command.
  auto n = in.i64();
  if (n % 2) in.fail("odd");
  return n;
}

// The id placeholder appears twice, once in the path and once in the query, and is encoded in
// both. The fixed query text around it is sent as written.
constexpr Row kPaths{.name = "t_paths", .path = "/m/{id}/n/{n}/l/{ids}?mode=lesson&f={id}",
                     .args = {text("id"), i64("n"), text_list("ids")}};
// The order of args is the order they are read in, which decides the error reported when several
// are wrong. The three optional arguments also show two ways to treat an absent value: d and g are
// left out of the body, f is sent as null.
constexpr Row kTypes{.name = "t_types", .method = "POST", .path = "/types",
                     .args = {text("a"), i32("b"), u8("c"), opt_u32("d"), f64("e"), opt_boolean("f"),
                              opt_text_list("g"), custom("h", read_even)},
                     .body = fields(always("a"), always("b"), always("c"), if_given("d"), always("e"),
                                    null_when_absent("f"), if_given("g"), always("h"))};
// One argument may feed several body rules: note is written under its own name when given, and
// again as noteOrNull, which is always present. The as() call changes the key in the body, not the
// name of the argument.
constexpr Row kFields{.name = "t_fields", .method = "POST", .path = "/fields",
                      .args = {text("name"), text("answer"), opt_text("note"), opt_text("voice"), opt_text("tag"),
                               opt_text_list("ids"), opt_i64("limit"), opt_text("label")},
                      .body = fields(always("name").as("title"), trimmed_or_refuse("answer", "empty_answer"),
                                     if_given("note"), null_when_absent("note").as("noteOrNull"),
                                     trimmed_or_drop("voice"), if_non_empty("tag"), if_non_empty("ids"),
                                     clamped("limit", 1, 50, 20), trimmed("label"))};
// An absent argument becomes "" here whatever its type, so even mix, which takes any JSON value,
// turns into an empty string.
constexpr Row kFixed{.name = "t_fixed", .method = "POST", .path = "/fixed", .args = {opt_text("title"), opt_value("mix")},
                     .body = fields(constant("source", "summaries"), empty_when_absent("title"),
                                    empty_when_absent("mix").as("blend"))};
// The three words entries are the argument to check, the allowed words separated by spaces, and
// the error to answer.
constexpr Row kWords{.name = "t_words", .method = "POST", .path = "/act/{id}", .args = {text("action"), text("id")},
                     .words = {"action", "start stop", "bad_action"}, .body = fields(always("action"))};
// The {} in the error text is filled with the rejected word as it was given.
constexpr Row kKinds{.name = "t_kinds", .path = "/lib/{kind}", .args = {text("kind")},
                     .words = {"kind", "notes videos", "unknown library kind: {}"}};
// This sends the two characters {} as its body, while a row with no body rule, such as kDelete,
// sends nothing.
constexpr Row kEmpty{.name = "t_empty", .method = "POST", .path = "/empty", .body = empty_object};
// The argument itself becomes the body with no object around it, so null and arrays are valid
// bodies too.
constexpr Row kWhole{.name = "t_whole", .method = "POST", .path = "/whole", .args = {any_value("entry")},
                     .body = whole("entry")};
constexpr Row kDelete{.name = "t_delete", .method = "DELETE", .path = "/things/{id}", .args = {text("id")}};

// This row and the plain ones after it share one path, so a test can swap the reply and compare
// how the forms treat it. With no form named, a service error comes back as api_error: followed by
// JSON.
constexpr Row kValue{.name = "t_value", .path = "/r"};
constexpr Row kJson{.name = "t_json", .path = "/r", .form = Form::Json};
// The reply's body is not parsed in this form, so text that is not JSON still counts as success.
constexpr Row kSendCheck{.name = "t_send_check", .path = "/r", .form = Form::SendCheck};
// The reply is still parsed before null is answered, so a broken body is an error here, unlike
// with SendCheck.
constexpr Row kValueThenNull{.name = "t_value_null", .path = "/r", .form = Form::ValueThenNull};
constexpr Row kJsonThenNull{.name = "t_json_null", .path = "/r", .form = Form::JsonThenNull};
constexpr Row kBytes{.name = "t_bytes", .path = "/r", .form = Form::Bytes};
constexpr Row kLong{.name = "t_long", .path = "/r", .timeout_s = 600};
constexpr Row kNoAuth{.name = "t_no_auth", .path = "/r", .auth = false};
// The path gets the encoded id but the key gets the raw one: for "p 1" the request goes to
// /plans/p%201 and the copy is kept under "plan:p 1".
constexpr Row kCached{.name = "t_cached", .path = "/plans/{planId}", .args = {text("planId")}, .form = Form::CachedKv,
                      .kv_key = "plan:{planId}"};

Status refuse_no(const RowArgs& a) {
  if (a.text("id") == "no") return fail("refused locally");
  return {};
}
// A path from this hook is sent as returned, so the hook has to encode the id itself.
Result<std::string> hooked_path(const RowArgs& a) { return "/hooked/" + percent_encode(a.text("id")); }
// The hook receives the body already built from the field rules and hands on the one that is sent.
Result<json> add_source(const RowArgs&, json body) {
  body["source"] = "guide";
  return body;
}
// This runs before the request, so a failure here means that nothing is sent. The stored id lets
// the tests see whether the hook got as far as its write.
Status write_first(const RowArgs& a) {
  if (a.text("id") == "fail") return fail("local write failed");
  return db::kv_set("hook_before", a.text("id"));
}
Result<json> wrap_reply(const RowArgs& a, json reply) { return json{{"id", a.text("id")}, {"reply", std::move(reply)}}; }
// The quotes and the line break in the message are there to show that the answer escapes them.
Result<json> throw_hook(const RowArgs&, json) { throw std::runtime_error("boom \"x\"\n"); }

// The row has no path of its own, as the path hook supplies it for each call.
constexpr Row kHooks{.name = "t_hooks", .method = "POST", .args = {text("id"), opt_text("note")},
                     .body = fields(if_given("note")),
                     .hooks = {.check = refuse_no, .path = hooked_path, .body = add_source, .before = write_first,
                               .after = wrap_reply}};
// Whether the scope changed between the start of the row and its reply.
Result<json> scope_moved(const RowArgs& a, json) { return json(db::scope_generation() != a.generation); }
// The hook compares the generation recorded in the arguments with the one current when the reply
// has arrived.
constexpr Row kScopeMoved{.name = "t_scope_moved", .path = "/r", .hooks = {.after = scope_moved}};
constexpr Row kThrows{.name = "t_throws", .path = "/r", .hooks = {.after = throw_hook}};
// The copy's key chosen from an argument's value, not filled into a template.
std::string board_key(const RowArgs& a) { return a.opt_text("metric") == "weekly" ? "board_weekly" : "board"; }
// There is no kv_key here because the key hook chooses between two fixed keys, so weekly and other
// metrics do not overwrite each other's copy.
constexpr Row kKeyed{.name = "t_keyed", .path = "/board", .args = {opt_text("metric")}, .form = Form::CachedKv,
                     .hooks = {.key = board_key}};

// The rows are passed as template arguments, so they must be constant expressions. A new row has
// to be added to this table as well, or def() will not find it.
constexpr CommandDef kTable[] = {
    row_command<kPaths>(),        row_command<kTypes>(),       row_command<kFields>(),
    row_command<kWords>(),        row_command<kKinds>(),       row_command<kEmpty>(),
    row_command<kWhole>(),        row_command<kDelete>(),      row_command<kValue>(),
    row_command<kJson>(),         row_command<kSendCheck>(),   row_command<kValueThenNull>(),
    row_command<kJsonThenNull>(), row_command<kBytes>(),       row_command<kLong>(),
    row_command<kNoAuth>(),       row_command<kCached>(),      row_command<kHooks>(),
    row_command<kThrows>(),       row_command<kScopeMoved>(),  row_command<kFixed>(),
    row_command<kKeyed>(),
};

// The rows above, and the exam rows as the exam commands declare them.
const CommandDef& def(std::string_view name) {
  // The local table is searched first, so a row here would hide an exam row of the same name. The
  // result is a reference into a table, which must therefore outlive the call.
  for (const auto& d : kTable)
    if (d.name == name) return d;
  for (const auto& d : exams_commands())
    if (d.name == name) return d;
  // There is no definition to refer to for an unknown name, so a mistyped one stops the test with
  // the name in the message.
  throw std::logic_error("no row " + std::string(name));
}

// Results are compared as text. Objects are dumped with their keys sorted, so the expected strings
// list keys alphabetically, not in the order the service sent them.
std::string outcome(const Result<json>& r) { return r ? "ok " + r->dump() : "err " + r.error(); }

class Kit : public ::testing::Test {
 protected:
  // The data root is set before the guest database is opened, so that the database belongs to this
  // test's temporary folder. If opening fails, the fatal assertion keeps the test body from
  // running.
  void SetUp() override {
    test::use_private_credentials();
    db::reset_db_for_test();
    root = tw::test::make_temp_dir("tw-kit");
    set_data_root(root);
    ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
    set_api_base_url(svc.base_url());
  }
  void TearDown() override {
    // The time-out unit is put back here and not in the test that shortens it, so it is restored
    // even when an assertion ends that test early.
    net::set_timeout_second_for_test(std::chrono::seconds(1));
    // The database is reset before the folder that holds it is removed.
    db::reset_db_for_test();
    std::filesystem::remove_all(root);
  }

  Result<json> call(std::string_view name, const json& args = json::object()) {
    const CommandDef& d = def(name);
    // Rows of the Bytes form have a null json pointer and cannot be called through this helper;
    // their test uses the bytes pointer instead.
    return d.json(Args{d.name, args});
  }

  // An index past the last request gives a marker text, so a missing request fails a comparison
  // instead of reading out of range.
  std::string sent_body(std::size_t i = 0) {
    auto all = svc.requests();
    return i < all.size() ? all[i].body : "<nothing sent>";
  }

  // This keeps three cases apart: a stored value, no value (nullopt), and a failed read, whose
  // error is put in angle brackets so it cannot pass for a missing copy.
  static std::optional<std::string> stored(std::string_view key) {
    auto v = db::kv_get(key);
    return v ? *v : std::optional<std::string>("<" + v.error() + ">");
  }

  // The test framework builds a new fixture for each test, so routes and recorded requests do not
  // carry over from one test to the next.
  test::FakeService svc;
  std::filesystem::path root;
};

// ---- arguments, paths, word sets ----------------------------------------------------------------

TEST_F(Kit, PathPlaceholdersEncodeTextsJoinListsAndKeepQueryText) {
  // A list is joined with commas and then encoded as one piece, so the separators become %2C as
  // well: "x" and "y z" give x%2Cy%20z. An empty text leaves its segment empty, as in /m//n/7, and
  // an empty list does the same.
  struct Case {
    json args;
    std::string target;
  } cases[] = {
      {{{"id", "a/b c"}, {"n", -5}, {"ids", {"x", "y z"}}}, "/m/a%2Fb%20c/n/-5/l/x%2Cy%20z?mode=lesson&f=a%2Fb%20c"},
      {{{"id", "é"}, {"n", 42}, {"ids", json::array()}}, "/m/%C3%A9/n/42/l/?mode=lesson&f=%C3%A9"},
      {{{"id", "Az09-._~"}, {"n", 0}, {"ids", {"a"}}}, "/m/Az09-._~/n/0/l/a?mode=lesson&f=Az09-._~"},
      {{{"id", ""}, {"n", 7}, {"ids", {"", ","}}}, "/m//n/7/l/%2C%2C?mode=lesson&f="},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that the request at index 0 belongs to this call. The answer is
    // ignored, as only the request matters here.
    svc.clear_requests();
    (void)call("t_paths", c.args);
    auto sent = svc.requests();
    ASSERT_EQ(sent.size(), 1u) << c.args;
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, c.target);
  }
  (void)call("exams_get", {{"examId", -1}});
  // A negative integer goes into the path with its sign and is not refused.
  EXPECT_EQ(svc.requests().back().target, "/exams/-1");
}

TEST_F(Kit, ArgumentsAreReadInOrderAndTheFirstFailureSendsNothing) {
  // The optional arguments cover both ways of being absent: d and g are null, and f is not there
  // at all.
  const json good = {{"a", "x"}, {"b", -7}, {"c", 255}, {"d", nullptr}, {"e", 1.5}, {"g", nullptr}, {"h", 4}};
  auto with = [&](std::string key, json value) {
    json args = good;
    // Null is itself a value under test, so a discarded json value is used as the sign to remove
    // the key.
    if (value.is_discarded()) args.erase(key);
    else args[key] = std::move(value);
    return args;
  };
  const auto missing = json(json::value_t::discarded);
  // The numbers sit just outside their ranges: 2147483648 is one more than the largest i32, and
  // 256 one more than the largest u8. A whole number written as 5.0 is refused too, since it is
  // read as floating point.
  struct Case {
    std::string name;
    json args;
    std::string error;
  } cases[] = {
      {"missing text", with("a", missing),
       "invalid args `a` for command `t_types`: command t_types missing required key a"},
      {"null required", with("a", nullptr), "invalid args `a` for command `t_types`: invalid type: null, expected a string"},
      {"fraction", with("b", 5.0),
       "invalid args `b` for command `t_types`: invalid type: floating point `5.0`, expected i32"},
      {"text for integer", with("b", "5"),
       "invalid args `b` for command `t_types`: invalid type: string \"5\", expected i32"},
      {"i32 range", with("b", 2147483648LL),
       "invalid args `b` for command `t_types`: invalid value: integer `2147483648`, expected i32"},
      {"u8 range", with("c", 256), "invalid args `c` for command `t_types`: invalid value: integer `256`, expected u8"},
      {"u8 sign", with("c", -1), "invalid args `c` for command `t_types`: invalid value: integer `-1`, expected u8"},
      {"optional ill-typed", with("d", "1"),
       "invalid args `d` for command `t_types`: invalid type: string \"1\", expected u32"},
      {"list element", with("g", {"a", 1}),
       "invalid args `g` for command `t_types`: invalid type: integer `1`, expected a string"},
      {"custom reader", with("h", 3), "invalid args `h` for command `t_types`: odd"},
      {"first wins", [&] { json a = with("a", 1); a["c"] = 300; return a; }(),
       "invalid args `a` for command `t_types`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(call("t_types", c.args)), "err " + c.error) << c.name;
  // One check after the loop covers the failing cases together, since none of them may reach the
  // service.
  EXPECT_TRUE(svc.requests().empty());

  (void)call("t_types", good);
  // The two absent rules differ in the body: d and g are missing, while f appears as null.
  EXPECT_EQ(sent_body(), R"({"a":"x","b":-7,"c":255,"e":1.5,"f":null,"h":4})");
}

// A word must match one entry exactly. Case counts, spaces are not trimmed, and the text "start
// stop" is not itself a word. A missing id is reported even when the action is also wrong, because
// the arguments are read before the word is checked.
TEST_F(Kit, WordSetIsCheckedAfterEveryArgument) {
  struct Case {
    std::string command;
    json args;
    std::string outcome;
  } cases[] = {
      {"t_words", {{"action", "Start"}, {"id", "1"}}, "err bad_action"},
      {"t_words", {{"action", ""}, {"id", "1"}}, "err bad_action"},
      {"t_words", {{"action", "start stop"}, {"id", "1"}}, "err bad_action"},
      {"t_words", {{"action", "bogus"}},
       "err invalid args `id` for command `t_words`: command t_words missing required key id"},
      {"t_kinds", {{"kind", " notes"}}, "err unknown library kind:  notes"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(call(c.command, c.args)), c.outcome) << c.args;
  EXPECT_TRUE(svc.requests().empty());

  svc.on("POST", "/act/1", Reply::json(200, {{"done", true}}));
  EXPECT_EQ(outcome(call("t_words", {{"action", "stop"}, {"id", "1"}})), R"(ok {"done":true})");
  EXPECT_EQ(sent_body(), R"({"action":"stop"})");
}

// ---- bodies -------------------------------------------------------------------------------------

TEST_F(Kit, BodiesByRule) {
  // The exam rows keep just their permitted keys, matched by case, so userId, Title and score
  // vanish, and a config that is no object becomes {}. In t_fields an absent limit becomes 20, -3
  // becomes 1 and 99 becomes 50. An empty note is still sent, whereas an empty tag, an empty list
  // or a blank voice is left out.
  struct Case {
    std::string command;
    json args;
    std::string method, target, body;
  } cases[] = {
      {"exams_create", {{"config", {{"title", "T"}, {"count", 3}, {"userId", "u"}, {"Title", 1}}}}, "POST", "/exams",
       R"({"count":3,"title":"T"})"},
      {"exams_create", {{"config", nullptr}}, "POST", "/exams", "{}"},
      {"exams_create", {{"config", {1, 2}}}, "POST", "/exams", "{}"},
      {"exams_submit_attempt", {{"examId", 42}, {"attempt", {{"answers", json::array()}, {"score", 1}, {"startedAt", "s"}}}},
       "POST", "/exams/42/attempts", R"({"answers":[],"startedAt":"s"})"},
      {"t_empty", json::object(), "POST", "/empty", "{}"},
      {"t_fixed", json::object(), "POST", "/fixed", R"({"blend":"","source":"summaries","title":""})"},
      {"t_fixed", {{"title", nullptr}, {"mix", {1}}}, "POST", "/fixed", R"({"blend":[1],"source":"summaries","title":""})"},
      {"t_fixed", {{"title", " t "}}, "POST", "/fixed", R"({"blend":"","source":"summaries","title":" t "})"},
      {"t_whole", {{"entry", nullptr}}, "POST", "/whole", "null"},
      {"t_whole", {{"entry", {1, "a"}}}, "POST", "/whole", R"([1,"a"])"},
      {"t_delete", {{"id", "d 1"}}, "DELETE", "/things/d%201", ""},
      {"t_fields", {{"name", "N"}, {"answer", " 42 "}}, "POST", "/fields",
       R"({"answer":"42","limit":20,"noteOrNull":null,"title":"N"})"},
      {"t_fields",
       {{"name", "N"}, {"answer", "x"}, {"note", ""}, {"voice", " \t"}, {"tag", ""}, {"ids", json::array()},
        {"limit", -3}, {"label", "  "}},
       "POST", "/fields", R"({"answer":"x","label":"","limit":1,"note":"","noteOrNull":"","title":"N"})"},
      {"t_fields",
       {{"name", ""}, {"answer", "x"}, {"voice", " v "}, {"tag", "t"}, {"ids", {""}}, {"limit", 99}, {"label", " l "},
        {"note", nullptr}},
       "POST", "/fields", R"({"answer":"x","ids":[""],"label":"l","limit":50,"noteOrNull":null,"tag":"t","title":"","voice":"v"})"},
  };
  for (const auto& c : cases) {
    svc.clear_requests();
    (void)call(c.command, c.args);
    auto sent = svc.requests();
    ASSERT_EQ(sent.size(), 1u) << c.args;
    EXPECT_EQ(sent[0].method, c.method) << c.args;
    EXPECT_EQ(sent[0].target, c.target) << c.args;
    // The body is compared as raw text, so an extra null or a missing key shows up as a
    // difference.
    EXPECT_EQ(sent[0].body, c.body) << c.args;
  }

  svc.clear_requests();
  // The no-break space counts as blank too, so nothing remains after trimming and the row refuses
  // before it sends.
  EXPECT_EQ(outcome(call("t_fields", {{"name", "N"}, {"answer", " \u00a0\n"}})), "err empty_answer");
  EXPECT_TRUE(svc.requests().empty());
}

// ---- forms --------------------------------------------------------------------------------------

TEST_F(Kit, EachFormAnswersItsWay) {
  const json not_found = {{"error", {{"code", "not_found"}, {"message", "gone"}}}};
  // The details key is present as null when the service gave none, and the status comes from the
  // HTTP reply, not from its body.
  const std::string api_error =
      R"(api_error:{"code":"not_found","details":null,"message":"gone","status":404})";
  // The same 404 reads two ways: the value forms answer api_error: with JSON, the others the short
  // text with code, message and status. A blank 200 reads as null, and "[1," fails even in a form
  // that would answer null anyway.
  struct Case {
    std::string command;
    Reply reply;
    std::string outcome;
  } cases[] = {
      {"t_value", Reply::json(200, {{"b", 1}, {"a", {1, 2}}}), R"(ok {"a":[1,2],"b":1})"},
      {"t_value", Reply::text(200, "42"), "ok 42"},
      {"t_value", Reply::text(200, " \r\n\t"), "ok null"},
      {"t_value", Reply::text(200, "oops"), "err expected value at line 1 column 1"},
      {"t_value", Reply::json(404, not_found), "err " + api_error},
      {"t_json", Reply::json(200, {{"a", 1}}), R"(ok {"a":1})"},
      {"t_json", Reply::json(404, not_found), "err [not_found] gone (404)"},
      {"t_send_check", Reply::text(200, "not json at all"), "ok null"},
      {"t_send_check", Reply::json(404, not_found), "err [not_found] gone (404)"},
      {"t_value_null", Reply::json(200, {{"a", 1}}), "ok null"},
      {"t_value_null", Reply::text(200, "[1,"), "err EOF while parsing a value at line 1 column 3"},
      {"t_value_null", Reply::json(404, not_found), "err " + api_error},
      {"t_json_null", Reply::json(201, {{"a", 1}}), "ok null"},
      {"t_json_null", Reply::json(404, not_found), "err [not_found] gone (404)"},
  };
  for (const auto& c : cases) {
    svc.on("GET", "/r", c.reply);
    EXPECT_EQ(outcome(call(c.command)), c.outcome) << c.command << " " << c.reply.body;
  }

  // The length of 6 is given because the bytes include a zero, which would otherwise end the
  // string after PNG. The 0xff shows that the reply is not treated as text.
  const std::string raw("\x89PNG\0\xff", 6);
  svc.on("GET", "/r", Reply::text(200, raw, "image/png"));
  const CommandDef& bytes = def("t_bytes");
  // A definition offers either json or bytes, and this checks which one is set before the other is
  // called.
  ASSERT_EQ(bytes.json, nullptr);
  json no_args = json::object();
  auto got = bytes.bytes(Args{bytes.name, no_args});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(std::string(got->data.begin(), got->data.end()), raw);
  svc.on("GET", "/r", Reply::json(404, not_found));
  got = bytes.bytes(Args{bytes.name, no_args});
  EXPECT_EQ(got ? "<ok>" : got.error(), "[not_found] gone (404)");
}

TEST_F(Kit, OwnTimeOutAndUnauthenticatedRows) {
  ASSERT_TRUE(net::store_access_token("tok-1"));
  svc.on("GET", "/r", Reply::json(200, json::object()));
  ASSERT_TRUE(call("t_value"));
  ASSERT_TRUE(call("t_no_auth"));
  // The requests are recorded in call order, so index 0 is the row with authentication and index 1
  // the one without.
  auto sent = svc.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[1].header("Authorization"), std::nullopt);

  // 600 "seconds" of a millisecond each run out before the answer comes.
  net::set_timeout_second_for_test(std::chrono::milliseconds(1));
  // The row's limit shrinks to 600 times 1 ms, or 0.6 seconds, well short of the 2 seconds the
  // reply is held back.
  svc.on("GET", "/r", Reply::json(200, json::object()).after(std::chrono::seconds(2)));
  EXPECT_EQ(outcome(call("t_long")), std::string("err ") + kNetwork);
}

// ---- hooks --------------------------------------------------------------------------------------

TEST_F(Kit, HooksRunInTheirPlaces) {
  svc.on("POST", "/hooked/a%201", Reply::json(200, {{"n", 1}}));
  EXPECT_EQ(outcome(call("t_hooks", {{"id", "a 1"}, {"note", "hi"}})), R"(ok {"id":"a 1","reply":{"n":1}})");
  EXPECT_EQ(svc.requests().at(0).target, "/hooked/a%201");
  // The note comes from the field rule and the source from the body hook, so both steps took part
  // in the request.
  EXPECT_EQ(sent_body(), R"({"note":"hi","source":"guide"})");
  EXPECT_EQ(stored("hook_before"), "a 1");

  svc.clear_requests();
  // The check hook stops "no" and the before hook stops "fail", and in neither case is a request
  // sent.
  EXPECT_EQ(outcome(call("t_hooks", {{"id", "no"}})), "err refused locally");
  EXPECT_EQ(outcome(call("t_hooks", {{"id", "fail"}})), "err local write failed");
  EXPECT_TRUE(svc.requests().empty());
  // The value left by the first call is unchanged, so neither refused call got as far as the
  // write.
  EXPECT_EQ(stored("hook_before"), "a 1");

  // A reply the after hook never sees: the service's error passes unchanged.
  svc.on("POST", "/hooked/e", Reply::json(500, json::object()));
  EXPECT_THAT(outcome(call("t_hooks", {{"id", "e"}})), ::testing::StartsWith("err api_error:"));
}

TEST_F(Kit, HooksSeeTheScopeGenerationTheRowBeganWith) {
  svc.on("GET", "/r", Reply::json(200, json::object()));
  EXPECT_EQ(outcome(call("t_scope_moved")), "ok false");
  // The handler runs while the row waits for its reply, so the scope changes after the row
  // recorded its generation and before the after hook reads it. EXPECT is used because a fatal
  // assertion cannot stand in a lambda that returns a value.
  svc.on("GET", "/r", [](const test::Recorded&) {
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::json(200, json::object());
  });
  EXPECT_EQ(outcome(call("t_scope_moved")), "ok true");
}

TEST_F(Kit, AThrowingHookAnswersTheFailedTaskText) {
  svc.on("GET", "/r", Reply::json(200, json::object()));
  auto reply = test::dispatched(kTable, "t_throws");
  ASSERT_FALSE(reply);
  // The task number is not fixed, so a pattern is matched. The message's quotes and line break are
  // expected in escaped form.
  EXPECT_THAT(reply.error(), ::testing::MatchesRegex(R"(task [0-9]+ panicked with message "boom \\"x\\"\\n")"));
}

// ---- the cached form ----------------------------------------------------------------------------

TEST_F(Kit, CachedFormStoresEverySuccessAndAnswersTheCopyOnAnyFailure) {
  const json plan = {{"b", 1}, {"a", {1, 2}}};
  svc.on("GET", "/plans/p%201", Reply::json(200, plan));
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "p 1"}})), "ok " + plan.dump());
  // The copy is stored as JSON text with sorted keys, under the id as given and not as encoded.
  EXPECT_EQ(stored("plan:p 1"), R"({"a":[1,2],"b":1})");

  svc.on("GET", "/plans/p%201", Reply::json(500, {{"error", {{"message", "down"}}}}));
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "p 1"}})), "ok " + plan.dump()) << "500 with a copy";

  svc.on("GET", "/plans/fresh", Reply::json(500, {{"error", {{"message", "down"}}}}));
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "fresh"}})), "err down (500)") << "no copy";
  // A failed reply must not leave anything behind that a later failure could serve as a copy.
  EXPECT_EQ(stored("plan:fresh"), std::nullopt);

  // The two replies are served in turn: the empty success is stored as null, and the 503 then
  // finds that null.
  svc.on("GET", "/plans/blank", {Reply::empty(200), Reply::json(503, json::object())});
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "blank"}})), "ok null");
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "blank"}})), "ok null") << "a stored null is a copy too";

  // A copy that cannot be parsed is not skipped: its parse error is answered in place of the
  // service's error. The text is 7 characters long, hence column 7.
  ASSERT_TRUE(db::kv_set("plan:bad", "{\"a\":1,"));
  svc.on("GET", "/plans/bad", Reply::json(500, json::object()));
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "bad"}})), "err EOF while parsing a value at line 1 column 7");

  // Nothing listens on this port, so the requests below fail without reaching a service.
  set_api_base_url("http://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "p 1"}})), "ok " + plan.dump()) << "offline with a copy";
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "none"}})), std::string("err ") + kNetwork) << "offline, no copy";

  db::reset_db_for_test();
  // The service is still unreachable here, so the row turns to its copy, and the error from the
  // database is what the caller sees.
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "p 1"}})), "err db not initialised");
  set_api_base_url(svc.base_url());
  svc.on("GET", "/plans/p%201", Reply::json(200, plan));
  // The copy cannot be stored without a database, but the caller still gets the reply.
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "p 1"}})), "ok " + plan.dump()) << "a success needs no database";
}

TEST_F(Kit, CachedFormKeepsItsCopyUnderTheKeyHooksKey) {
  // The first two calls fill one key each, and the third fails. It must answer [1], its own copy,
  // and not the newer [2].
  svc.on("GET", "/board", {Reply::json(200, {1}), Reply::json(200, {2}), Reply::json(500, json::object())});
  ASSERT_TRUE(call("t_keyed", {{"metric", "weekly"}}));
  ASSERT_TRUE(call("t_keyed", json::object()));
  EXPECT_EQ(stored("board_weekly"), "[1]");
  EXPECT_EQ(stored("board"), "[2]");
  EXPECT_EQ(outcome(call("t_keyed", {{"metric", "weekly"}})), "ok [1]") << "each key answers its own copy";
}

TEST_F(Kit, CachedReplyIsNotStoredIntoTheScopeOpenedMidRequest) {
  svc.on("GET", "/plans/p", [](const test::Recorded&) {
    // Another user signs in while the request is out.
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::json(200, {{"mine", true}});
  });
  // The caller still gets the reply to the request it made; only the storing is skipped.
  EXPECT_EQ(outcome(call("t_cached", {{"planId", "p"}})), R"(ok {"mine":true})");
  EXPECT_EQ(stored("plan:p"), std::nullopt) << "nothing in the new user's database";
  // The first scope is opened again to show that the copy was not written there either.
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  EXPECT_EQ(stored("plan:p"), std::nullopt);

  // Without a switch the same request stores its copy.
  svc.on("GET", "/plans/p", Reply::json(200, {{"mine", true}}));
  // This also proves that the missing copy above came from the switch and not from a row that
  // never stores.
  ASSERT_TRUE(call("t_cached", {{"planId", "p"}}));
  EXPECT_EQ(stored("plan:p"), R"({"mine":true})");
}

// Keys must match in case as well, so Title is dropped beside title. A permitted key whose value
// is null is kept, input that is no object gives {}, and an empty word list permits nothing.
TEST(KeepAllowedKeys, KeepsOnlyExactKeysOfAnObject) {
  EXPECT_EQ(keep_allowed_keys(json::parse(R"({"title":"t","Title":1,"extra":2,"note":null})"), "title note"),
            json::parse(R"({"title":"t","note":null})"));
  for (const json& v : {json(), json(1), json("title"), json::array({"title"})})
    EXPECT_EQ(keep_allowed_keys(v, "title"), json::object()) << v;
  EXPECT_EQ(keep_allowed_keys(json{{"a", 1}}, ""), json::object());
}

}  // namespace
}  // namespace tw::api
