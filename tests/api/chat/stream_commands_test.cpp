// The stream commands: request bodies, records turned into events in order, cut-offs and break-offs.
#include <gmock/gmock.h>

#include "chat_fixture.hpp"

namespace tw::chat::testing {
namespace {

using nlohmann::json;
using test::Reply;
using ::testing::ElementsAre;

// A stream command answered with an event-stream body, and the events it leaves.
struct StreamCase {
  // The command is also the label of the case in failure messages.
  const char* command;
  json args;
  // The path as it goes over the wire, already percent-encoded, since the fake service matches it
  // in that form.
  const char* path;
  // The whole reply body, sent in one piece. Each record in it needs a closing blank line.
  const char* body;
  // The events in order, each as its name, a space and its payload with sorted keys.
  std::vector<std::string> events;
};

class StreamCommands : public ChatTest {
 protected:
  // Runs one case from start to finish. Since `call` waits for the jobs it started, the list of
  // events is complete when it is compared.
  void expect_events(const StreamCase& c) {
    // The host keeps the events of earlier cases, so only those after this mark belong to the
    // present one.
    std::size_t before = host.events().size();
    svc.on("POST", c.path, Reply::text(200, c.body, "text/event-stream"));
    call(c.command, c.args);
    auto all = events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.events);
  }
};

// What a quiz page is told when the stream ends with neither a done nor an error record. The
// stream id is the one from `quiz_args`.
constexpr const char* kCutOffQuiz =
    R"x(quiz-error {"error":"[internal] The reply was cut off before it finished.","streamId":"q1"})x";

// A full set of quiz arguments for tests to use as they are or to spoil in one place.
json quiz_args() {
  // The module id holds a space, a slash and a two-byte letter, so its path part is
  // m%201%2F%C3%A9. `mix` is null but present: leaving it out is refused.
  return {{"streamId", "q1"}, {"moduleId", "m 1/é"}, {"name", "N"}, {"resourceDocumentIds", json::array()},
          {"count", 2}, {"difficulty", "easy"}, {"mix", nullptr}};
}

TEST_F(StreamCommands, RecordsSplitAcrossChunksLeaveAsEventsInOrder) {
  // The cuts fall inside a field name, inside a value and between the two bytes of é, so bytes
  // must be gathered into lines before they are read. Line ends are mixed, the comment, `id` and
  // `retry` lines have no effect, and neither does "Event", since field names are case-sensitive.
  // The second question spans two data lines that are joined before parsing, and the extra blank
  // line after it makes no record.
  svc.on("POST", "/modules/m%201%2F%C3%A9/quizzes/stream",
         Reply::chunked({"even", "t: quest", "ion\r\ndata: {\"index\":0,\"question\":\"caf\xC3", "\xA9\"}\r\n",
                         ": a comment\nid: 7\nretry: 10\nEvent: nope\n", "\r\n",
                         "event: question\ndata: {\"index\":1,\n", "data: \"question\":\"b\"}\n\n\n",
                         "event: done\ndata: {\"set\":{\"id\":\"s\"}}\n\n"},
                        std::chrono::milliseconds(20), "text/event-stream"));
  // The command's own reply is null; what the stream brings leaves as events.
  EXPECT_EQ(call("generate_quiz_stream", quiz_args()), "null");
  EXPECT_THAT(events(), ElementsAre(R"x(quiz-question {"index":0,"question":"café","streamId":"q1"})x",
                                    R"x(quiz-question {"index":1,"question":"b","streamId":"q1"})x",
                                    R"x(quiz-done {"set":{"id":"s"},"streamId":"q1"})x"));
}

TEST_F(StreamCommands, CleanEndMidRecordHandsItOnThenCutsOff) {
  // The body ends properly but without the blank line that would close the record.
  svc.on("POST", "/modules/m%201%2F%C3%A9/quizzes/stream",
         Reply::chunked({"event: question\n", "data: {\"index\":3}"}, {}, "text/event-stream"));
  call("generate_quiz_stream", quiz_args());
  // The open record is still handed on, with null for the `question` it lacks. As no done record
  // came, the cut-off error follows.
  EXPECT_THAT(events(), ElementsAre(R"x(quiz-question {"index":3,"question":null,"streamId":"q1"})x", kCutOffQuiz));
}

TEST_F(StreamCommands, BreakOffAfterDoneDropsThePendingRecordAndReportsTheTransportText) {
  // Here the connection breaks instead of ending, so the unfinished record can't be trusted to be
  // whole and index 9 must not appear.
  svc.on("POST", "/modules/m%201%2F%C3%A9/quizzes/stream",
         Reply::chunked({"event: done\ndata: {}\n\n", "event: question\ndata: {\"index\":9}\n"}, {}, "text/event-stream")
             .breaking_off());
  call("generate_quiz_stream", quiz_args());
  auto all = host.events();
  ASSERT_EQ(all.size(), 2u);
  // A done record without `set` gives null for it.
  EXPECT_EQ(all[0].name + " " + all[0].payload_text, R"x(quiz-done {"set":null,"streamId":"q1"})x");
  // The break is reported even though done had already been passed on, so a page may get an error
  // after the end.
  EXPECT_EQ(all[1].name, "quiz-error");
  std::string error = all[1].payload["error"];
  // Only this part is compared, as the rest of the text comes from the transport library.
  EXPECT_THAT(error, ::testing::HasSubstr("transfer closed"));
}

TEST_F(StreamCommands, ReplyComesBeforeTheFirstEvent) {
  // This reply isn't labelled as an event stream, and its records are read all the same.
  svc.on("POST", "/modules/m%201%2F%C3%A9/quizzes/stream", Reply::text(200, "event: done\ndata: 1\n\n"));
  std::vector<std::string> order;
  // The reply and the events may come from different threads, and both add to `order`.
  std::mutex m;
  host.set_event_listener([&](const RecordedEvent& e) {
    std::lock_guard lock(m);
    order.push_back(e.name);
  });
  // Invoked directly instead of through `call`, so that the moment of the reply can be recorded
  // next to the events.
  Call c;
  c.command = "generate_quiz_stream";
  c.args = quiz_args();
  c.resolve = [&](tw::Reply) {
    std::lock_guard lock(m);
    order.push_back("reply");
  };
  host.invoke(std::move(c));
  // Once the request has arrived the stream's job is running, so the idle wait below can't pass
  // before it has begun.
  ASSERT_TRUE(svc.wait_for_requests(1));
  wait_blocking_idle(20000);
  std::lock_guard lock(m);
  // The page must have its reply before events arrive, otherwise it could get events for a call it
  // still sees as unanswered.
  EXPECT_THAT(order, ElementsAre("reply", "quiz-done"));
}

// Each command's path and body, with only the required arguments and with every argument.
TEST_F(StreamCommands, PathsAndBodies) {
  struct Case {
    const char* command;
    json args;
    const char* path;
    const char* body;
  };
  json ids = json::array({"d1", "d2"});
  // Defaults differ by command, so check the rows before sharing code between them. Practice,
  // games, quiz and flashcards add `source`. An empty `language` is sent by practice but left out
  // by assignment and chat, where two spaces still count as a value for assignment. The writer
  // fills in empty texts, 0 for `targetWords` and an empty attachment list. An empty
  // `mentionDocIds` is left out by writer and chat. `count` reaches 4294967295, and assignment ids
  // reach down to the smallest 64-bit integer.
  const Case cases[] = {
      {"generate_practice_stream", {{"streamId", "s"}, {"moduleId", "m"}, {"resourceDocumentIds", ids}, {"count", 0}},
       "/modules/m/practice/stream", R"({"count":0,"resourceDocumentIds":["d1","d2"],"source":"summaries"})"},
      {"generate_practice_stream",
       {{"streamId", "s"}, {"moduleId", "m"}, {"resourceDocumentIds", ids}, {"count", 4294967295u}, {"language", ""}},
       "/modules/m/practice/stream",
       R"({"count":4294967295,"language":"","resourceDocumentIds":["d1","d2"],"source":"summaries"})"},
      {"generate_games_stream", {{"streamId", "s"}, {"moduleId", "m"}, {"resourceDocumentIds", json::array()}},
       "/modules/m/games/stream", R"({"resourceDocumentIds":[],"source":"summaries"})"},
      {"generate_general_summary_stream", {{"streamId", "s"}, {"moduleId", "m"}}, "/modules/m/general-summary/stream",
       "{}"},
      {"generate_general_summary_stream", {{"streamId", "s"}, {"moduleId", "m"}, {"language", "de"}},
       "/modules/m/general-summary/stream", R"({"language":"de"})"},
      {"generate_material_notes_stream",
       {{"streamId", "s"}, {"materialId", "a b"}, {"resourceDocumentIds", ids}, {"mode", "brief"}},
       "/materials/a%20b/notes/stream", R"({"mode":"brief","resourceDocumentIds":["d1","d2"]})"},
      {"generate_quiz_stream", quiz_args(), "/modules/m%201%2F%C3%A9/quizzes/stream",
       R"({"count":2,"difficulty":"easy","mix":null,"name":"N","resourceDocumentIds":[],"source":"summaries"})"},
      {"generate_flashcards_stream",
       {{"streamId", "s"}, {"moduleId", "m"}, {"name", "N"}, {"resourceDocumentIds", ids}, {"count", 1},
        {"mix", {{"a", 1}}}, {"focus", ""}, {"language", "fr"}},
       "/modules/m/flashcards/stream",
       R"({"count":1,"focus":"","language":"fr","mix":{"a":1},"name":"N","resourceDocumentIds":["d1","d2"],"source":"summaries"})"},
      {"assignment_stream",
       {{"streamId", "s"}, {"moduleId", "m"}, {"assignmentDocIds", json::array()}, {"rubricDocIds", {-9223372036854775807LL - 1}},
        {"language", ""}},
       "/modules/m/assignment/stream", R"({"assignmentDocIds":[],"rubricDocIds":[-9223372036854775808]})"},
      {"assignment_stream",
       {{"streamId", "s"}, {"moduleId", "m"}, {"assignmentDocIds", {1}}, {"rubricDocIds", {2}}, {"language", "  "}},
       "/modules/m/assignment/stream", R"({"assignmentDocIds":[1],"language":"  ","rubricDocIds":[2]})"},
      {"writer_stream", {{"streamId", "s"}, {"moduleId", "m"}, {"action", "expand"}, {"text", "t"}},
       "/modules/m/writer/stream",
       R"({"action":"expand","attachmentDocIds":[],"instruction":"","selection":"","targetWords":0,"text":"t"})"},
      {"writer_stream",
       {{"streamId", "s"}, {"moduleId", "m"}, {"action", "a"}, {"text", "t"}, {"selection", "x"}, {"instruction", "i"},
        {"targetWords", -5}, {"language", "en"}, {"attachmentDocIds", {3}}, {"mentionDocIds", {"d"}}},
       "/modules/m/writer/stream",
       R"({"action":"a","attachmentDocIds":[3],"instruction":"i","language":"en","mentionDocIds":["d"],"selection":"x","targetWords":-5,"text":"t"})"},
      {"writer_stream",
       {{"streamId", "s"}, {"moduleId", "m"}, {"action", "a"}, {"text", "t"}, {"mentionDocIds", json::array()}},
       "/modules/m/writer/stream",
       R"({"action":"a","attachmentDocIds":[],"instruction":"","selection":"","targetWords":0,"text":"t"})"},
      {"chat_send", {{"streamId", "s"}, {"conversationId", "c/1"}, {"message", "hi"}, {"mentionDocIds", json::array()},
                     {"language", ""}},
       "/conversations/c%2F1/messages", R"({"attachmentDocIds":[],"attachments":[],"message":"hi"})"},
      {"chat_send",
       {{"streamId", "s"}, {"conversationId", "c"}, {"message", "hi"}, {"attachmentDocIds", {5}},
        {"attachments", {{{"n", 1}}}}, {"mentionDocIds", {"d"}}, {"language", "en"}},
       "/conversations/c/messages",
       R"({"attachmentDocIds":[5],"attachments":[{"n":1}],"language":"en","mentionDocIds":["d"],"message":"hi"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    // Forgets the request of the previous case, so that exactly one is expected each time.
    svc.clear_requests();
    // No route is set up for these paths, yet the reply is null: how a stream fares is told by its
    // events, not by the command's reply.
    EXPECT_EQ(call(c.command, c.args), "null");
    auto sent = svc.requests();
    // Asserted because the lines below read the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, c.path);
    EXPECT_EQ(sent[0].body, c.body);
  }
}

TEST_F(StreamCommands, RefusedArgumentsSendNothing) {
  // Without the key at all, in contrast to the null that `quiz_args` sends and the command
  // accepts.
  json no_mix = quiz_args();
  no_mix.erase("mix");
  json negative = quiz_args();
  negative["count"] = -1;
  // 1.5 is refused, not rounded.
  json fraction = quiz_args();
  fraction["count"] = 1.5;
  // The other rows: a fractional `targetWords`, though a negative whole number is allowed; an
  // assignment id given as text; and a chat message that is missing.
  const std::pair<const char*, json> cases[] = {
      {"generate_quiz_stream", no_mix},
      {"generate_quiz_stream", negative},
      {"generate_quiz_stream", fraction},
      {"writer_stream", {{"streamId", "s"}, {"moduleId", "m"}, {"action", "a"}, {"text", "t"}, {"targetWords", 12.5}}},
      {"assignment_stream", {{"streamId", "s"}, {"moduleId", "m"}, {"assignmentDocIds", {"1"}}, {"rubricDocIds", {1}}}},
      {"chat_send", {{"streamId", "s"}, {"conversationId", "c"}}},
  };
  for (const auto& [command, args] : cases) EXPECT_THAT(call(command, args), ::testing::StartsWith("error: invalid args `"));
  EXPECT_TRUE(svc.requests().empty());
  // A refused argument is told in the reply alone. No error event follows, since no stream was
  // started.
  EXPECT_TRUE(host.events().empty());
}

// Each kind's record names, in one body, and the events they become.
TEST_F(StreamCommands, EventsPerRecordName) {
  json ids = json::array();
  // What the cases pin: record names are case-sensitive, so "Done" is dropped, as is an unnamed
  // record, except by assignment, which passes it on as "message". Data that isn't JSON gives null
  // fields, or empty text for a token's `delta`, the writer's `text` and a chat status. An error
  // whose `error` isn't text reads "error", and a code that isn't text becomes "". Records are
  // passed on as they come, even after done.
  const StreamCase cases[] = {
      {"generate_practice_stream", {{"streamId", "p"}, {"moduleId", "m"}, {"resourceDocumentIds", ids}, {"count", 1}},
       "/modules/m/practice/stream",
       "event: question\ndata: {\"index\":1,\"question\":[1]}\n\nevent: question\ndata: not json\n\n"
       "event: Done\ndata: {}\n\ndata: {}\n\nevent: error\ndata: {\"error\":5}\n\n",
       {R"x(practice-question {"index":1,"question":[1],"streamId":"p"})x",
        R"x(practice-question {"index":null,"question":null,"streamId":"p"})x",
        R"x(practice-error {"error":"error","streamId":"p"})x"}},
      {"generate_games_stream", {{"streamId", "g"}, {"moduleId", "m"}, {"resourceDocumentIds", ids}},
       "/modules/m/games/stream",
       "event: statement\ndata: {\"index\":0,\"statement\":\"s\"}\n\nevent: pair\ndata: {\"index\":1,\"pair\":2}\n\n"
       "event: done\ndata: {\"set\":3}\n\nevent: error\ndata: {\"error\":\"late\"}\n\n",
       {R"x(game-statement {"index":0,"statement":"s","streamId":"g"})x",
        R"x(game-pair {"index":1,"pair":2,"streamId":"g"})x", R"x(game-done {"set":3,"streamId":"g"})x",
        R"x(game-error {"error":"late","streamId":"g"})x"}},
      {"generate_general_summary_stream", {{"streamId", "n"}, {"moduleId", "m"}}, "/modules/m/general-summary/stream",
       "event: done\ndata: {\"notes\":\"x\"}\n\nevent: point\ndata: {\"index\":2,\"point\":\"p\"}\n\n"
       "event: error\ndata: {\"error\":\"e\",\"code\":4}\n\nevent: error\ndata: {\"error\":\"e\",\"code\":\"c\"}\n\n",
       {R"x(notes-done {"notes":"x","streamId":"n"})x", R"x(notes-point {"index":2,"point":"p","streamId":"n"})x",
        R"x(notes-error {"code":"","error":"e","streamId":"n"})x",
        R"x(notes-error {"code":"c","error":"e","streamId":"n"})x"}},
      {"generate_flashcards_stream",
       {{"streamId", "f"}, {"moduleId", "m"}, {"name", "N"}, {"resourceDocumentIds", ids}, {"count", 1}, {"mix", 1}},
       "/modules/m/flashcards/stream",
       "event: card\ndata: {\"index\":0,\"card\":{}}\n\nevent: card-image\ndata: {\"index\":0,\"image\":\"i\"}\n\n"
       "event: done\ndata: {}\n\n",
       {R"x(flashcards-card {"card":{},"index":0,"streamId":"f"})x",
        R"x(flashcards-image {"image":"i","index":0,"streamId":"f"})x", R"x(flashcards-done {"set":null,"streamId":"f"})x"}},
      {"writer_stream", {{"streamId", "w"}, {"moduleId", "m"}, {"action", "a"}, {"text", "t"}},
       "/modules/m/writer/stream",
       "event: token\ndata: {\"delta\":\"He\"}\n\nevent: token\ndata: {}\n\nevent: message\ndata: {}\n\n"
       "event: error\ndata: {\"message\":\"m\"}\n\nevent: done\ndata: nope\n\n",
       {R"x(writer-token {"delta":"He","streamId":"w"})x", R"x(writer-token {"delta":"","streamId":"w"})x",
        R"x(writer-error {"error":"error","streamId":"w"})x", R"x(writer-done {"streamId":"w","text":""})x"}},
      {"assignment_stream",
       {{"streamId", "a"}, {"moduleId", "m"}, {"assignmentDocIds", {1}}, {"rubricDocIds", json::array()}},
       "/modules/m/assignment/stream", "data: {\"x\":1}\n\nevent: step\ndata: bad\n\nevent: done\n\n",
       {R"x(assignment-stream {"data":{"x":1},"event":"message","streamId":"a"})x",
        R"x(assignment-stream {"data":null,"event":"step","streamId":"a"})x",
        R"x(assignment-stream {"data":{"code":"internal","error":"The reply was cut off before it finished.","status":0},"event":"error","streamId":"a"})x"}},
      {"chat_send", {{"streamId", "c"}, {"conversationId", "nowhere"}, {"message", "hi"}},
       "/conversations/nowhere/messages",
       "event: status\ndata: no\n\nevent: token\ndata: {\"delta\":\"A\"}\n\n"
       "event: error\ndata: {}\n\nevent: done\ndata: {\"message\":{\"id\":1}}\n\n",
       {R"x(chat-status {"streamId":"c","text":""})x", R"x(chat-token {"delta":"A","streamId":"c"})x",
        R"x(chat-error {"code":"","error":"error","streamId":"c"})x",
        R"x(chat-done {"message":{"id":1},"streamId":"c"})x"}},
      {"chat_send", {{"streamId", "c"}, {"conversationId", "nowhere"}, {"message", "hi"}},
       "/conversations/nowhere/messages", "event: token\ndata: {\"delta\":\"A\"}\n\n",
       {R"x(chat-token {"delta":"A","streamId":"c"})x",
        R"x(chat-error {"error":"[internal] The reply was cut off before it finished.","streamId":"c"})x"}},
  };
  // An error record ends a stream as well as done does, so the practice case gets no cut-off
  // error. In the assignment case the done record has no data line and makes no event, so the
  // stream counts as cut off. The last chat case, with no ending at all, gets an error without the
  // `code` field that an error record would give.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    expect_events(c);
  }
}

// A page that listens only to a stream's error event gets only the errors of its records: the other
// records are dropped unmade, yet a stream that finished is not reported as cut off.
TEST_F(StreamCommands, OnlyEventsThePageListensToLeave) {
  struct Case {
    const char* error_event;  // the one event listened to
    // Its `events` list only what should leave while that one event is listened to.
    StreamCase stream;
  };
  const json ids = json::array();
  const json writer{{"streamId", "w"}, {"moduleId", "m"}, {"action", "a"}, {"text", "t"}};
  // Rows with no expected events end in a done record that nobody hears. An error there would mean
  // that the dropped done was not counted as the end of the stream.
  const Case cases[] = {
      {"writer-error",
       {"writer_stream", writer, "/modules/m/writer/stream",
        "event: token\ndata: {\"delta\":\"He\"}\n\nevent: done\ndata: {}\n\n", {}}},
      {"writer-error",
       {"writer_stream", writer, "/modules/m/writer/stream",
        "event: token\ndata: {\"delta\":\"He\"}\n\nevent: error\ndata: {\"error\":\"e\"}\n\n",
        {R"x(writer-error {"error":"e","streamId":"w"})x"}}},
      {"practice-error",
       {"generate_practice_stream", {{"streamId", "p"}, {"moduleId", "m"}, {"resourceDocumentIds", ids}, {"count", 1}},
        "/modules/m/practice/stream", "event: question\ndata: {\"index\":1}\n\nevent: done\ndata: {}\n\n", {}}},
      {"chat-error",
       {"chat_send", {{"streamId", "c"}, {"conversationId", "nowhere"}, {"message", "hi"}},
        "/conversations/nowhere/messages",
        "event: token\ndata: {\"delta\":\"A\"}\n\nevent: done\ndata: {\"message\":{\"id\":1}}\n\n", {}}},
  };
  // From here on the host records only events that have a listener; it must be set before the
  // streams run.
  host.keep_only_listened_events();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stream.command) + " " + c.stream.body);
    // Listens the way a page does. Asserted, because with no listener the rows that expect nothing
    // would pass without showing anything.
    ASSERT_TRUE(host.call("plugin:event|listen", {{"event", c.error_event}, {"handler", 1}}).has_value());
    expect_events(c.stream);
  }
}

TEST_F(StreamCommands, RefusedChatReportsTheStructuredError) {
  // The stream is refused before it starts, with a plain JSON error instead of records.
  svc.on("POST", "/conversations/c/messages",
         Reply::json(500, {{"error", {{"code", "overloaded"}, {"message", "Busy"}, {"details", {{"retry", 3}}}}}}));
  call("chat_send", {{"streamId", "s1"}, {"conversationId", "c"}, {"message", "hi"}});
  // Chat passes the parts on separately: code, details, message and status each have a field, and
  // the message stays free of the bracketed code.
  EXPECT_THAT(events(), ElementsAre(R"x(chat-error {"code":"overloaded","details":{"retry":3},"error":"Busy","status":500,"streamId":"s1"})x"));
}

TEST_F(StreamCommands, RefusedGenerationReportsTheReadableError) {
  svc.on("POST", "/modules/m%201%2F%C3%A9/quizzes/stream",
         Reply::json(403, {{"error", {{"code", "limit"}, {"message", "Too many"}}}}));
  call("generate_quiz_stream", quiz_args());
  // A generation stream folds the same parts into one text, with the code in front and the status
  // at the end, so its page has no separate code to look at.
  EXPECT_THAT(events(), ElementsAre(R"x(quiz-error {"error":"[limit] Too many (403)","streamId":"q1"})x"));
}

}  // namespace
}  // namespace tw::chat::testing
