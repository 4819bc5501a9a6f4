// The study-set relays against the fake study service: what goes out (method, target, body bytes)
// and what comes back, argument errors, local refusals and the generation time-out.
#include <set>

#include "api/study_sets/study_sets_commands.hpp"
#include "support/command_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// Drives the study-set commands through tables of arguments and expected text. The main table
// covers a full exchange per command; further tests cover ignored reply bodies, optional fields,
// refused arguments and time-outs. Outcomes are compared as strings: "ok " plus JSON, or "err "
// plus a message, which for a service error reads [code] message (status), as in this constant. A
// command added to study_sets_commands() fails the main test until it has a row there or is named
// among the exceptions.
const std::string kNotFound = "err [not_found] no route (404)";

// Uses the fixture without a database, unlike StudySetsWithDatabase. The 404 expectations in the
// main table rest on this: with a database open, reads that look for a kept copy could answer
// something else.
class StudySets : public test::ServiceCommandTest {
 protected:
  StudySets() : ServiceCommandTest(study_sets_commands()) {}
};

// Rows are filled by position. on_404 comes last so that a row can leave it out and expect the
// plain service error; reads that look for a kept copy name the database error instead.
struct Case {
  std::string command;
  json args;
  std::string method, target;
  std::string body;  // as sent; "" for a request without a body
  std::string outcome;
  std::string on_404 = kNotFound;  // no copy to fall back on: no database is open
};

// Each row is run three times: with a JSON reply, with a blank 200 and with a 404. The first run
// checks the request in full, the other two how the same call deals with a reply that is empty or
// an error.
TEST_F(StudySets, EveryCommandSendsItsRequestAndAnswersItsReply) {
  // id stands before a here but after it in the answer, since nlohmann::json sorts object keys.
  // The same sorting fixes the key order of the expected bodies.
  const json reply = {{"id", "r"}, {"a", 1}};
  const std::string answer = R"(ok {"a":1,"id":"r"})";
  // Ids are percent-encoded as one path segment, m/1 becoming m%2F1, but stay raw inside a body,
  // and an empty id leaves an empty segment as in /practice//feedback. Numbers run to the limits:
  // 4294967295 for a u32 count, 9223372036854775807 for an i64 document id. generate_games is
  // given a name and a count but sends neither. Front and back of an edited card are trimmed,
  // including the no-break and the ideographic space, whereas names such as " Q " go out as they
  // are. Rows that expect ok null drop the service's reply.
  const Case cases[] = {
      {"rename_flashcard_set", {{"moduleId", "m/1"}, {"setId", "s 1"}, {"name", ""}}, "PATCH",
       "/modules/m%2F1/flashcards/s%201", R"({"name":""})", "ok null"},
      {"rename_quiz", {{"moduleId", "m"}, {"setId", "\u00e9"}, {"name", " Q "}}, "PATCH", "/modules/m/quizzes/%C3%A9",
       R"({"name":" Q "})", "ok null"},
      {"delete_flashcard_set", {{"moduleId", "m"}, {"setId", "s"}}, "DELETE", "/modules/m/flashcards/s", "", "ok null"},
      {"generate_flashcards",
       {{"moduleId", "m/1"}, {"name", ""}, {"resourceDocumentIds", json::array()}, {"count", 4294967295LL},
        {"mix", nullptr}, {"focus", ""}, {"language", nullptr}},
       "POST", "/modules/m%2F1/flashcards",
       R"({"count":4294967295,"focus":"","mix":null,"name":"","resourceDocumentIds":[],"source":"summaries"})", answer},
      {"generate_games",
       {{"moduleId", "m"}, {"resourceDocumentIds", {"d1", "d2"}}, {"language", ""}, {"name", "n"}, {"count", 3}},
       "POST", "/modules/m/games", R"({"language":"","resourceDocumentIds":["d1","d2"],"source":"summaries"})", answer},
      {"list_module_games", {{"moduleId", "a b"}}, "GET", "/modules/a%20b/games", "", answer},
      {"get_game_set", {{"moduleId", "m"}, {"setId", "s 1"}}, "GET", "/modules/m/games/s%201", "", answer,
       "err db not initialised"},
      {"generate_quiz",
       {{"moduleId", "m"}, {"name", "Q"}, {"resourceDocumentIds", {"d"}}, {"count", 0}, {"difficulty", ""},
        {"mix", {{"mcq", 1}}}, {"focus", nullptr}, {"language", ""}},
       "POST", "/modules/m/quizzes",
       R"({"count":0,"difficulty":"","language":"","mix":{"mcq":1},"name":"Q","resourceDocumentIds":["d"],"source":"summaries"})",
       answer},
      {"get_quiz", {{"moduleId", "m/1"}, {"setId", "q"}}, "GET", "/modules/m%2F1/quizzes/q", "", answer,
       "err db not initialised"},
      {"list_module_quizzes", {{"moduleId", "m"}}, "GET", "/modules/m/quizzes", "", answer},
      {"get_assignment_by_id", {{"assignmentId", "a/b c"}}, "GET", "/assignments/a%2Fb%20c", "", answer,
       "err db not initialised"},
      {"list_assignments", {{"moduleId", "m"}}, "GET", "/modules/m/assignments", "", answer, "err db not initialised"},
      {"get_assignment", {{"moduleId", "m 1"}}, "GET", "/modules/m%201/assignment", "", answer, "err db not initialised"},
      {"answer_assignment",
       {{"moduleId", "m"}, {"rubricDocIds", {-5, 9223372036854775807LL}}, {"assignmentDocIds", json::array()},
        {"language", ""}},
       "POST", "/modules/m/assignment", R"({"assignmentDocIds":[],"rubricDocIds":[-5,9223372036854775807]})", answer},
      {"get_chat_draft", {{"draftId", "d 1/2"}}, "GET", "/chat/drafts/d%201%2F2", "", answer},
      {"save_chat_draft", {{"draftId", "d/1"}, {"moduleId", "m 1/2"}, {"name", ""}}, "POST", "/chat/drafts/d%2F1/save",
       R"({"moduleId":"m 1/2","name":""})", answer},
      {"delete_quiz", {{"moduleId", "m"}, {"setId", "q/1"}}, "DELETE", "/modules/m/quizzes/q%2F1", "", "ok null"},
      {"get_flashcard_set", {{"moduleId", "m"}, {"setId", "f"}}, "GET", "/modules/m/flashcards/f", "", answer,
       "err db not initialised"},
      {"flashcard_feedback", {{"cardId", "c/1"}, {"setId", "s/1"}, {"vote", ""}}, "POST",
       "/flashcards/cards/c%2F1/feedback", R"({"setId":"s/1","vote":""})", "ok null"},
      {"quiz_feedback", {{"questionId", "q"}, {"setId", "s"}, {"vote", "up"}}, "POST", "/quizzes/questions/q/feedback",
       R"({"setId":"s","vote":"up"})", "ok null"},
      {"summary_feedback", {{"materialId", "mat"}, {"mode", "lesson"}, {"vote", "down"}}, "POST",
       "/materials/mat/notes/feedback", R"({"mode":"lesson","vote":"down"})", "ok null"},
      {"practice_feedback", {{"setId", ""}, {"vote", "up"}}, "POST", "/practice//feedback", R"({"vote":"up"})",
       "ok null"},
      {"generate_material_notes",
       {{"materialId", "mat/1"}, {"resourceDocumentIds", {"d"}}, {"mode", "full"}, {"language", ""}}, "POST",
       "/materials/mat%2F1/notes", R"({"language":"","mode":"full","resourceDocumentIds":["d"]})", answer},
      {"get_material_auto_summary", {{"materialId", "mat"}}, "GET", "/materials/mat/auto-summary", "", answer},
      {"edit_material_notes", {{"materialId", "mat"}, {"points", nullptr}}, "PATCH", "/materials/mat/notes",
       R"({"mode":"","points":null})", answer},
      {"generate_general_summary", {{"moduleId", "m"}}, "POST", "/modules/m/general-summary", "{}", answer},
      {"generate_assessment",
       {{"moduleIds", json::array()}, {"count", 0}, {"difficulty", "hard"}, {"mix", {{"mcq", 2}}}, {"focus", nullptr},
        {"language", ""}, {"assessmentType", "exam"}, {"name", "Mid"}},
       "POST", "/assessments/generate",
       R"({"count":0,"difficulty":"hard","language":"","mix":{"mcq":2},"moduleIds":[],"name":"Mid","source":"auto","type":"exam"})",
       answer},
      {"grade_assessment", {{"items", json::object()}, {"language", ""}}, "POST", "/assessments/grade",
       R"({"items":{}})", answer},
      {"grade_practice",
       {{"id", "p1"}, {"prompt", "Why?"}, {"modelAnswer", ""}, {"keyPoints", "a; b"}, {"response", " r "}}, "POST",
       "/assessments/grade",
       R"({"items":[{"id":"p1","keyPoints":"a; b","modelAnswer":"","prompt":"Why?","response":" r "}]})", answer},
      {"parse_past_paper", {{"data", "JVBERi0="}, {"mime", "application/pdf"}, {"filename", ""}, {"language", "fr"}},
       "POST", "/courses/pastpaper", R"({"data":"JVBERi0=","filename":"","language":"fr","mime":"application/pdf"})",
       answer},
      {"challenge_attempts", {{"setId", "s/1"}}, "GET", "/practice/s%2F1/attempts", "", answer},
      {"grade_challenge",
       {{"setId", "s 1"}, {"index", 4294967295LL}, {"answer", " x "}, {"docIds", json::array()}, {"language", nullptr}},
       "POST", "/practice/s%201/grade", R"({"answer":" x ","docIds":[],"index":4294967295})", answer},
      {"module_card_reviews", {{"moduleId", "m"}}, "GET", "/modules/m/card-reviews", "", answer},
      {"module_card_review_action",
       {{"moduleId", "m/1"}, {"cardId", "c/1"}, {"action", "edit"}, {"front", " \n front side \t"},
        {"back", "\u00a0back\u3000"}},
       "POST", "/modules/m%2F1/card-reviews", R"({"action":"edit","back":"back","cardId":"c/1","front":"front side"})",
       answer},
      {"create_share", {{"kind", "set"}, {"setId", "s/1"}, {"title", nullptr}}, "POST", "/shares",
       R"({"courseId":"","kind":"set","moduleId":"","setId":"s/1","title":""})", answer},
      {"get_writer_essays", json::object(), "GET", "/writer/essays", "", answer},
      {"put_writer_essay", {{"essayId", "e/1"}, {"body", nullptr}}, "PUT", "/writer/essays/e%2F1", "null", "ok null"},
      {"delete_writer_essay", {{"essayId", ""}, {"updatedAt", -5}}, "DELETE", "/writer/essays/", R"({"updatedAt":-5})",
       "ok null"},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    covered.insert(c.command);
    expect_exchange(c.command, c.args, c.method, c.target, c.body, Reply::json(200, reply), c.outcome);
    std::string route = route_of(c.target);

    // Registering the same method and route again replaces the earlier reply. A blank body must
    // read as null and not as a JSON parse error, even for commands that hand their reply on.
    svc.on(c.method, route, Reply::empty(200));
    EXPECT_EQ(call(c.command, c.args), "ok null") << "blank 2xx";
    // The code and message given here are the ones kNotFound spells out, so the two must be
    // changed together.
    svc.on(c.method, route, Reply::json(404, {{"error", {{"code", "not_found"}, {"message", "no route"}}}}));
    EXPECT_EQ(call(c.command, c.args), c.on_404) << "404";
  }
  // The hand-written commands have tests of their own.
  for (const char* own : {"grade_card", "flashcard_schedules", "get_material_notes", "list_module_flashcards"})
    covered.insert(own);
  // The comparison works both ways: a registered command without a row fails it, and so does a
  // listed name that is not registered.
  EXPECT_EQ(covered, command_names());
}

// Commands that answer null on success must not parse the reply, or a save that worked would be
// reported as failed.
TEST_F(StudySets, SendAndCheckCommandsIgnoreTheBodyOfASuccess) {
  // Covers DELETE, POST and PUT. The first element spells out the tuple type, from which the
  // loop's list type is deduced; the bare brace lists after it are converted to that type.
  for (auto [command, args, method, path] : {
           std::tuple<std::string, json, std::string, std::string>{
               "delete_flashcard_set", {{"moduleId", "m"}, {"setId", "s"}}, "DELETE", "/modules/m/flashcards/s"},
           {"practice_feedback", {{"setId", "s"}, {"vote", "up"}}, "POST", "/practice/s/feedback"},
           {"put_writer_essay", {{"essayId", "e"}, {"body", {1}}}, "PUT", "/writer/essays/e"},
       }) {
    // 201 instead of 200 shows that the success check is not tied to a single status.
    svc.on(method, path, Reply::text(201, "not json"));
    EXPECT_EQ(call(command, args), "ok null") << command;
  }
  // The others read their reply.
  svc.on("GET", "/writer/essays", Reply::text(200, "oops"));
  EXPECT_EQ(call("get_writer_essays"), "err expected value at line 1 column 1");
}

// How an optional field is treated depends on the command. generate_general_summary sends an empty
// language as it is, parse_past_paper drops it, and generate_games leaves a missing one out.
// create_share fills missing texts with "", so a share given just a kind still has five members.
// module_card_review_action sends front and back for edit alone: with keep they are left out even
// when given. put_writer_essay sends the body value itself, without wrapping it in an object.
TEST_F(StudySets, OptionalTextsGoOutByTheirRules) {
  // There is no expected outcome: no reply is registered for these routes, and the request is
  // recorded whatever the command then answers.
  struct Sent {
    std::string command;
    json args;
    std::string body;
  } cases[] = {
      {"generate_flashcards",
       {{"moduleId", "m"}, {"name", "n"}, {"resourceDocumentIds", {"d"}}, {"count", 1}, {"mix", {1}}},
       R"({"count":1,"mix":[1],"name":"n","resourceDocumentIds":["d"],"source":"summaries"})"},
      {"generate_games", {{"moduleId", "m"}, {"resourceDocumentIds", json::array()}},
       R"({"resourceDocumentIds":[],"source":"summaries"})"},
      {"generate_material_notes", {{"materialId", "m"}, {"resourceDocumentIds", json::array()}, {"mode", ""}},
       R"({"mode":"","resourceDocumentIds":[]})"},
      {"generate_general_summary", {{"moduleId", "m"}, {"language", ""}}, R"({"language":""})"},
      {"edit_material_notes", {{"materialId", "m"}, {"points", {{"p", 1}}}, {"mode", "lesson"}},
       R"({"mode":"lesson","points":{"p":1}})"},
      {"grade_assessment", {{"items", nullptr}, {"language", "de"}}, R"({"items":null,"language":"de"})"},
      {"grade_assessment", {{"items", json::array()}}, R"({"items":[]})"},
      {"parse_past_paper", {{"data", ""}, {"mime", ""}, {"filename", "f"}, {"language", ""}},
       R"({"data":"","filename":"f","mime":""})"},
      {"grade_challenge", {{"setId", "s"}, {"index", 0}, {"answer", ""}, {"docIds", {"d"}}, {"language", "en"}},
       R"({"answer":"","docIds":["d"],"index":0,"language":"en"})"},
      {"module_card_review_action", {{"moduleId", "m"}, {"cardId", "c"}, {"action", "keep"}, {"front", "f"}, {"back", "b"}},
       R"({"action":"keep","cardId":"c"})"},
      {"module_card_review_action", {{"moduleId", "m"}, {"cardId", "c"}, {"action", "retire"}},
       R"({"action":"retire","cardId":"c"})"},
      {"create_share", {{"kind", ""}}, R"({"courseId":"","kind":"","moduleId":"","setId":"","title":""})"},
      {"put_writer_essay", {{"essayId", "e"}, {"body", {{"title", "T"}, {"text", "x"}}}}, R"({"text":"x","title":"T"})"},
  };
  for (const auto& c : cases) {
    // Requests pile up in the fake service across calls. Clearing them makes sent[0] the request
    // of the current row.
    svc.clear_requests();
    (void)call(c.command, c.args);
    auto sent = svc.requests();
    ASSERT_EQ(sent.size(), 1u) << c.command << " " << c.args;
    EXPECT_EQ(sent[0].body, c.body) << c.command << " " << c.args;
  }
}

TEST_F(StudySets, ArgumentErrorsAndRefusalsSendNothing) {
  // A complete set of arguments, from which single fields are changed or removed. The null mix is
  // valid: the key has to be present, but its value may be null.
  const json flashcards = {{"moduleId", "m"}, {"name", "n"}, {"resourceDocumentIds", json::array()}, {"count", 1},
                           {"mix", nullptr}};
  // Works on its own copy of the arguments, so the shared base stays intact for the next row. A
  // discarded value stands for removing the key, since null is itself a value that a row may need
  // to pass.
  auto with = [](json args, const std::string& key, json value) {
    if (value.is_discarded()) args.erase(key);
    else args[key] = std::move(value);
    return args;
  };
  const json missing(json::value_t::discarded);
  // For the u32 count, -1 and 4294967296 are whole numbers out of range and give "invalid value",
  // while 2.5 gives "invalid type". One error is reported at a time: generate_assessment complains
  // about the second element of moduleIds although its other required keys are missing too, and
  // answer_assignment about rubricDocIds before the absent assignmentDocIds. A null is refused for
  // a required text such as vote. back is checked for its type even with keep, where it would not
  // be sent.
  struct Refused {
    std::string command;
    json args;
    std::string error;
  } cases[] = {
      {"generate_flashcards", with(flashcards, "count", -1),
       "invalid args `count` for command `generate_flashcards`: invalid value: integer `-1`, expected u32"},
      {"generate_flashcards", with(flashcards, "count", 2.5),
       "invalid args `count` for command `generate_flashcards`: invalid type: floating point `2.5`, expected u32"},
      {"generate_flashcards", with(flashcards, "count", 4294967296LL),
       "invalid args `count` for command `generate_flashcards`: invalid value: integer `4294967296`, expected u32"},
      {"generate_flashcards", with(flashcards, "mix", missing),
       "invalid args `mix` for command `generate_flashcards`: command generate_flashcards missing required key mix"},
      {"generate_flashcards", with(flashcards, "focus", 1),
       "invalid args `focus` for command `generate_flashcards`: invalid type: integer `1`, expected a string"},
      {"generate_assessment", {{"moduleIds", {"a", 1}}},
       "invalid args `moduleIds` for command `generate_assessment`: invalid type: integer `1`, expected a string"},
      {"grade_assessment", json::object(),
       "invalid args `items` for command `grade_assessment`: command grade_assessment missing required key items"},
      {"edit_material_notes", {{"materialId", "m"}},
       "invalid args `points` for command `edit_material_notes`: command edit_material_notes missing required key points"},
      {"edit_material_notes", {{"materialId", "m"}, {"points", 1}, {"mode", 5}},
       "invalid args `mode` for command `edit_material_notes`: invalid type: integer `5`, expected a string"},
      {"put_writer_essay", {{"essayId", "e"}},
       "invalid args `body` for command `put_writer_essay`: command put_writer_essay missing required key body"},
      {"delete_writer_essay", {{"essayId", "e"}, {"updatedAt", 1.5}},
       "invalid args `updatedAt` for command `delete_writer_essay`: invalid type: floating point `1.5`, expected i64"},
      {"flashcard_feedback", {{"vote", "up"}},
       "invalid args `cardId` for command `flashcard_feedback`: command flashcard_feedback missing required key cardId"},
      {"quiz_feedback", {{"questionId", "q"}, {"setId", "s"}, {"vote", nullptr}},
       "invalid args `vote` for command `quiz_feedback`: invalid type: null, expected a string"},
      {"grade_challenge", {{"setId", "s"}, {"index", -1}},
       "invalid args `index` for command `grade_challenge`: invalid value: integer `-1`, expected u32"},
      {"save_chat_draft", {{"draftId", "d"}, {"moduleId", "m"}, {"name", nullptr}},
       "invalid args `name` for command `save_chat_draft`: invalid type: null, expected a string"},
      {"answer_assignment", {{"moduleId", "m"}, {"rubricDocIds", {1, 1.5}}},
       "invalid args `rubricDocIds` for command `answer_assignment`: invalid type: floating point `1.5`, expected i64"},
      {"answer_assignment", {{"moduleId", "m"}, {"rubricDocIds", json::array()}, {"assignmentDocIds", {"1"}}},
       "invalid args `assignmentDocIds` for command `answer_assignment`: invalid type: string \"1\", expected i64"},
      {"create_share", {{"kind", "k"}, {"title", 3}},
       "invalid args `title` for command `create_share`: invalid type: integer `3`, expected a string"},
      {"module_card_review_action", {{"moduleId", "m"}, {"cardId", "c"}, {"action", "keep"}, {"back", 1}},
       "invalid args `back` for command `module_card_review_action`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), "err " + c.error);

  const json review = {{"moduleId", "m"}, {"cardId", "c"}};
  // These refusals concern values of the right type and carry no "invalid args" prefix. front is
  // judged before back: a bare edit lacks both and names front. A text that is empty after
  // trimming counts as absent, the ideographic space included. The action must match exactly, so
  // Keep with a capital and retire with a leading blank are unknown, and the message repeats them
  // unchanged.
  struct Review {
    json extra;
    std::string error;
  } reviews[] = {
      {{{"action", "edit"}, {"front", " \t"}, {"back", "b"}}, "edit needs a front"},
      {{{"action", "edit"}}, "edit needs a front"},
      {{{"action", "edit"}, {"front", "f"}, {"back", nullptr}}, "edit needs a back"},
      {{{"action", "edit"}, {"front", "f"}, {"back", "\u3000\n"}}, "edit needs a back"},
      {{{"action", "Keep"}}, "unknown card review action: Keep"},
      {{{"action", " retire"}}, "unknown card review action:  retire"},
      {{{"action", ""}}, "unknown card review action: "},
  };
  for (const auto& r : reviews) {
    // update() changes its object in place, so each row starts from a fresh copy; otherwise the
    // front of one row would still be there in the next.
    json args = review;
    args.update(r.extra);
    EXPECT_EQ(call("module_card_review_action", args), "err " + r.error) << r.extra;
  }
  // The request log has not been cleared since the test began, so this covers both loops.
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(StudySets, OnlyGenerationWaitsTenMinutes) {
  // One "second" of a request's own time-out lasts 1 ms, so the generations' 600 s run out before an
  // answer that takes 800 ms; the others have no time-out of their own and get it.
  net::set_timeout_second_for_test(std::chrono::milliseconds(1));
  // The flag says whether the call is expected to time out. grade_assessment is a POST under
  // /assessments just like generate_assessment, yet has no limit, so neither the method nor the
  // path prefix decides.
  const test::TimedCall cases[] = {
      {{"generate_flashcards",
        {{"moduleId", "m"}, {"name", "n"}, {"resourceDocumentIds", json::array()}, {"count", 1}, {"mix", nullptr}},
        "POST", "/modules/m/flashcards"},
       true},
      {{"generate_games", {{"moduleId", "m"}, {"resourceDocumentIds", json::array()}}, "POST", "/modules/m/games"}, true},
      {{"generate_material_notes", {{"materialId", "m"}, {"resourceDocumentIds", json::array()}, {"mode", "x"}}, "POST",
        "/materials/m/notes"},
       true},
      {{"generate_general_summary", {{"moduleId", "m"}}, "POST", "/modules/m/general-summary"}, true},
      {{"generate_assessment",
        {{"moduleIds", json::array()}, {"count", 1}, {"difficulty", "d"}, {"mix", nullptr}, {"assessmentType", "t"},
         {"name", "n"}},
        "POST", "/assessments/generate"},
       true},
      {{"answer_assignment", {{"moduleId", "m"}, {"rubricDocIds", {1}}, {"assignmentDocIds", {2}}, {"language", " "}},
        "POST", "/modules/m/assignment"},
       true},
      {{"grade_assessment", {{"items", nullptr}}, "POST", "/assessments/grade"}, false},
      {{"list_module_games", {{"moduleId", "m"}}, "GET", "/modules/m/games"}, false},
  };
  for (const auto& c : cases) {
    // A time-out gives the same text as a service that cannot be reached, so the outcome alone
    // does not tell the two apart.
    EXPECT_EQ(call_slow_service(c.call, std::chrono::milliseconds(800)),
              c.times_out ? std::string("err ") + test::kNetworkText : "ok [1]")
        << c.call.command;
  }
}

}  // namespace
}  // namespace tw::api
