// The local chat cache: exchanges saved by chat replies, conversations stored and read back offline,
// the list replaced and filled in the background, and the mirrored pin, vote and delete.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include "chat_fixture.hpp"
#include "db/conversation_cache.hpp"
#include "db/guard.hpp"
#include "db/scope.hpp"
#include "shell/stderr_capture.hpp"
#include "support/closed_port.hpp"

namespace tw::chat::testing {
namespace {

using nlohmann::json;
using test::Reply;
using ::testing::ElementsAre;

// The text a command gives when the service can't be reached and the cache has nothing to offer
// instead.
constexpr const char* kNetwork = "[network] No internet connection. Please check your connection and try again.";

// These tests look at the cache through SQL as well as through the commands. In the expected rows
// "NULL" stands for an SQL null and "" for an empty text, and the two are not interchangeable.
class ConversationCache : public ChatTest {
 protected:
  // The generation is read at the moment of the call, so the write belongs to the scope that is
  // open now. A failed assertion here ends this helper, not the test that called it.
  void cache(const json& conversation) { ASSERT_TRUE(db::conversation_cache_put(conversation, db::scope_generation())); }

  // Streams one "done" record with `message` into conversation `id`.
  void finish_reply(const std::string& id, const json& message) {
    // The blank line after the data ends the record. Without it, the record would not be complete
    // when the stream ends.
    svc.on("POST", "/conversations/" + id + "/messages",
           Reply::text(200, "event: done\ndata: " + json{{"message", message}}.dump() + "\n\n", "text/event-stream"));
    // `call` returns after the background jobs have ended, so a test may read the rows and events
    // straight away. The text "question?" is what the user row should hold.
    call("chat_send", {{"streamId", "s"}, {"conversationId", id}, {"message", "question?"}});
  }

  // Nothing listens on a closed port, so requests fail in the transport and bring back no status.
  // Tests that read the cache offline must fill it before this call.
  void go_offline() { set_api_base_url("http://127.0.0.1:" + std::to_string(test::closed_port())); }

  // Sorted by id within a conversation, so the expected rows don't depend on the order of
  // insertion.
  std::vector<std::vector<std::string>> messages() {
    return rows("SELECT id, role, content, created_at, unverified, verified, confidence, confidence_reason, vote "
                "FROM chat_messages ORDER BY conversation_id, id");
  }
};

// The done record carries only the assistant message. The user row is made from the question that
// was sent, with the id one below the reply's (42 gives 41) and the same creation time.
TEST_F(ConversationCache, CompletedReplyStoresTheExchangeOfACachedConversation) {
  cache({{"id", "c1"}, {"preview", "old"}, {"updatedAt", "2024-01-01"}});
  finish_reply("c1", {{"id", 42}, {"content", "Hi"}, {"createdAt", "2024-05-05T10:00:00Z"}});
  EXPECT_THAT(messages(), ElementsAre(ElementsAre("41", "user", "question?", "2024-05-05T10:00:00Z", "0", "0", "", "", "NULL"),
                                      ElementsAre("42", "assistant", "Hi", "2024-05-05T10:00:00Z", "0", "0", "", "", "NULL")));
  // The exchange also moves the conversation forward: its preview becomes the reply's text and its
  // update time the reply's creation time.
  EXPECT_THAT(rows("SELECT preview, updated_at FROM conversations"), ElementsAre(ElementsAre("Hi", "2024-05-05T10:00:00Z")));
  EXPECT_THAT(events(), ElementsAre(R"x(chat-done {"message":{"content":"Hi","createdAt":"2024-05-05T10:00:00Z","id":42},"streamId":"s"})x"));
}

TEST_F(ConversationCache, RepliesThatStoreNothing) {
  cache({{"id", "c1"}, {"preview", "old"}});
  // An id must be an integer that fits a signed 64-bit column. 42.0 is a floating-point number,
  // "42" is text, the third message has no id, and 9223372036854775808 is one above the largest
  // value.
  const json replies[] = {json{{"id", 42.0}}, json{{"id", "42"}}, json{{"content", "x"}},
                          json{{"id", 9223372036854775808ull}}};
  for (const auto& m : replies) finish_reply("c1", m);
  // The id is fine here, but the conversation isn't in the cache, and a reply doesn't create it.
  finish_reply("uncached", {{"id", 42}, {"content", "x"}});
  EXPECT_TRUE(messages().empty());
  EXPECT_THAT(rows("SELECT id, preview FROM conversations"), ElementsAre(ElementsAre("c1", "old")));
  // Four replies for c1 and one for the uncached conversation: a reply that can't be stored still
  // leaves its event.
  EXPECT_EQ(host.events().size(), 5u);
}

TEST_F(ConversationCache, FailedAssistantRowKeepsTheUserRowLogsOnceAndStillFinishes) {
  cache({{"id", "c1"}});
  // The trigger refuses the assistant row alone, so the failure comes after the user row has been
  // written.
  exec("CREATE TRIGGER no_assistant BEFORE INSERT ON chat_messages WHEN NEW.role = 'assistant' "
       "BEGIN SELECT RAISE(ABORT, 'assistant refused'); END");
  test::StderrCapture err;
  finish_reply("c1", {{"id", 42}, {"content", "Hi"}});
  EXPECT_EQ(err.text(), "[chat] cache exchange failed: assistant refused\n");
  // The two inserts are not undone together: the user row stays. Its time is NULL because the
  // message has no `createdAt`.
  EXPECT_THAT(messages(), ElementsAre(ElementsAre("41", "user", "question?", "NULL", "0", "0", "", "", "NULL")));
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].name, "chat-done");
}

// The user row's id would be the reply's minus one, which does not exist below the smallest 64-bit
// integer. The reply is stored without a user row instead of wrapping round to a huge id.
TEST_F(ConversationCache, LowestIdHasNoUserRowBeforeIt) {
  cache({{"id", "c1"}});
  // Written as a subtraction because 9223372036854775808 doesn't fit in a long long before the
  // minus sign is applied.
  finish_reply("c1", {{"id", -9223372036854775807LL - 1}, {"content", "Hi"}});
  EXPECT_THAT(messages(), ElementsAre(ElementsAre("-9223372036854775808", "assistant", "Hi", "NULL", "0", "0", "", "", "NULL")));
}

TEST_F(ConversationCache, StoredConversationReadsBackOfflineAndMessagesAreReplacedWhole) {
  // The messages come in the order 2, 1 and mix good values with ones the cache doesn't take: the
  // vote "UP", a text for `unverified`, and the ids 3.0 and "4".
  json fetched = {{"id", "a/b"},
                  {"title", nullptr},
                  {"preview", "p"},
                  {"messages",
                   {{{"id", 2}, {"role", "assistant"}, {"content", "two"}, {"vote", "UP"}, {"verified", true},
                     {"confidence", "high"}},
                    {{"id", 1}, {"content", "one"}, {"createdAt", "t1"}, {"vote", "down"}, {"unverified", "yes"}},
                    {{"id", 3.0}, {"content", "skipped"}},
                    {{"id", "4"}, {"content", "skipped"}}}}};
  svc.on("GET", "/conversations/a%2Fb", Reply::json(200, fetched));
  // While the service answers, its reply is passed on as it came, including the messages the cache
  // skips.
  EXPECT_EQ(call("get_conversation", {{"id", "a/b"}}), fetched.dump());
  go_offline();
  // The cached form is rebuilt from columns. Messages are sorted by id, a missing role reads as
  // assistant, and a null title becomes an empty text. The vote "UP" and the non-boolean
  // `unverified` are gone, and unset votes and flags are left out, while an unset `createdAt` is
  // given as null.
  EXPECT_EQ(call("get_conversation", {{"id", "a/b"}}),
            R"({"createdAt":null,"id":"a/b","messages":[)"
            R"({"content":"one","createdAt":"t1","id":1,"role":"assistant","vote":"down"},)"
            R"({"confidence":"high","content":"two","createdAt":null,"id":2,"role":"assistant","verified":true}],)"
            R"("scopeId":null,"scopeKind":"general","scopeTitle":null,"title":"","updatedAt":null})");
  // A conversation that was never stored has no cached copy, so the network error itself comes
  // through.
  EXPECT_EQ(call("get_conversation", {{"id", "other"}}), std::string("error: ") + kNetwork);

  // Without `messages` the cached ones stay and the preview is kept; an empty array removes them all.
  cache({{"id", "a/b"}, {"title", "T"}});
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_THAT(rows("SELECT title, preview FROM conversations"), ElementsAre(ElementsAre("T", "p")));
  cache({{"id", "a/b"}, {"messages", json::array()}});
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConversationCache, FailedMessageInsertRollsTheWholeStoreBack) {
  cache({{"id", "c"}, {"title", "before"}, {"messages", {{{"id", 1}, {"content", "kept"}}}}});
  // Message 2 goes in before message 3 is refused, so by then the old message and title have
  // already been replaced inside the transaction.
  exec("CREATE TRIGGER no_three BEFORE INSERT ON chat_messages WHEN NEW.id = 3 BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto stored = db::conversation_cache_put(
      {{"id", "c"}, {"title", "after"}, {"messages", {{{"id", 2}}, {{"id", 3}}, {{"id", 4}}}}}, db::scope_generation());
  // The caller gets the database's own text, here the one given to RAISE.
  EXPECT_EQ(stored.error(), "no");
  // Both the title and the message list are back as they were. A half-done store would show
  // "after", or message 2.
  EXPECT_THAT(rows("SELECT title FROM conversations"), ElementsAre(ElementsAre("before")));
  EXPECT_THAT(rows("SELECT id, content FROM chat_messages"), ElementsAre(ElementsAre("1", "kept")));
}

TEST_F(ConversationCache, CreateSendsEmptyScopeTextsAndStoresTheReply) {
  svc.on("POST", "/conversations", Reply::json(200, {{"id", "new"}, {"scopeKind", "course"}}));
  EXPECT_EQ(call("create_conversation", {{"scopeKind", "course"}}), R"({"id":"new","scopeKind":"course"})");
  // Scope texts that were not given are sent as empty strings, not left out.
  EXPECT_EQ(svc.requests().at(0).body, R"({"scopeId":"","scopeKind":"course","scopeTitle":""})");
  EXPECT_THAT(rows("SELECT id, scope_kind FROM conversations"), ElementsAre(ElementsAre("new", "course")));

  // With no database open the command must still succeed: the conversation exists at the service,
  // and only the failed caching is logged.
  db::reset_db_for_test();
  test::StderrCapture err;
  EXPECT_EQ(call("create_conversation", {{"scopeKind", "course"}}), R"({"id":"new","scopeKind":"course"})");
  EXPECT_EQ(err.text(), "[chat] cache new conversation failed: db not initialised\n");
}

TEST_F(ConversationCache, ListReplacesTheCacheAndReadsBackPinnedFirstOffline) {
  // The entries differ in what they lack. The one with id 7 and the text "junk" have no usable id
  // and are not cached, though the online reply still contains them.
  json list = {{"conversations",
                {{{"id", "old"}, {"createdAt", "2024-01-01"}, {"preview", ""}},
                 {{"id", "pin-early"}, {"pinnedAt", "2024-02-01"}, {"updatedAt", "2024-09-09"}},
                 {{"id", "recent"}, {"updatedAt", "2024-06-01"}, {"title", 5}, {"scopeKind", "course"}},
                 {{"id", "pin-late"}, {"pinnedAt", "2024-03-01"}},
                 {{"id", 7}},
                 "junk"}},
               {"next", nullptr}};
  svc.on("GET", "/conversations", Reply::json(200, list));
  EXPECT_EQ(call("list_conversations"), list.dump());
  go_offline();
  auto offline = json::parse(call("list_conversations"));
  std::vector<std::string> order;
  for (const auto& c : offline["conversations"]) order.push_back(c["id"]);
  // Pinned conversations come first, the latest pin leading: pin-late (March) precedes pin-early
  // (February) although the latter was updated in September. The others follow by time, and "old",
  // which has no update time, comes last.
  EXPECT_THAT(order, ElementsAre("pin-late", "pin-early", "recent", "old"));
  // The title 5 isn't text and reads back as empty.
  EXPECT_EQ(offline["conversations"][2].dump(),
            R"({"createdAt":null,"id":"recent","pinnedAt":null,"preview":null,"scopeId":null,"scopeKind":"course",)"
            R"("scopeTitle":null,"title":"","updatedAt":"2024-06-01"})");

  // Without a database, the offline list is the network error, not an empty list that would look
  // like a real answer.
  db::reset_db_for_test();
  EXPECT_EQ(call("list_conversations"), std::string("error: ") + kNetwork);
}

TEST_F(ConversationCache, FailedListInsertKeepsThePreviousListAndLogsOnce) {
  cache({{"id", "kept"}});
  // "fine" is inserted before "bad" is refused, so the rollback has to remove a new row as well as
  // bring back the old list.
  exec("CREATE TRIGGER no_bad BEFORE INSERT ON conversations WHEN NEW.id = 'bad' BEGIN SELECT RAISE(ABORT, 'nope'); END");
  json list = {{"conversations", {{{"id", "fine"}}, {{"id", "bad"}}}}};
  svc.on("GET", "/conversations", Reply::json(200, list));
  test::StderrCapture err;
  // The caller gets the service's list even though caching it failed.
  EXPECT_EQ(call("list_conversations"), list.dump());
  EXPECT_EQ(err.text(), "[chat] cache list failed: nope\n");
  EXPECT_THAT(rows("SELECT id FROM conversations"), ElementsAre(ElementsAre("kept")));
}

TEST_F(ConversationCache, ListReplyHeldAcrossAUserSwitchWritesNothing) {
  // The handler runs while the request is under way, so the scope changes between sending the
  // request and handling its reply.
  svc.on("GET", "/conversations", [](const test::Recorded&) {
    EXPECT_TRUE(db::open_scope_db("someone-else"));
    return Reply::json(200, {{"conversations", {{{"id", "theirs"}, {"preview", "p"}}}}});
  });
  call("list_conversations");
  // The rows are read from the new user's database, where the previous user's list must not
  // appear.
  EXPECT_TRUE(rows("SELECT id FROM conversations").empty());
  // The background fill must not start either, as it would fetch one user's conversation on behalf
  // of another.
  EXPECT_TRUE(svc.requests_to("GET", "/conversations/theirs").empty());
}

TEST_F(ConversationCache, ReplyFinishedAfterAUserSwitchStoresNothing) {
  cache({{"id", "c1"}});
  svc.on("POST", "/conversations/c1/messages", [](const test::Recorded&) {
    // The next user's cache holds a conversation of the same id.
    EXPECT_TRUE(db::open_scope_db("someone-else"));
    // With c1 present in the new scope, a missing conversation can't be the reason that nothing is
    // stored. Only the change of scope can.
    EXPECT_TRUE(db::conversation_cache_put({{"id", "c1"}}, db::scope_generation()));
    return Reply::text(200, "event: done\ndata: {\"message\":{\"id\":2,\"content\":\"x\"}}\n\n", "text/event-stream");
  });
  call("chat_send", {{"streamId", "s"}, {"conversationId", "c1"}, {"message", "hi"}});
  EXPECT_TRUE(messages().empty());
  // The preview is still NULL, so the conversation row was left alone along with the messages.
  EXPECT_THAT(rows("SELECT id, preview FROM conversations"), ElementsAre(ElementsAre("c1", "NULL")));
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].name, "chat-done");
}

TEST_F(ConversationCache, FillFetchesTheFortyMostRecentAndStopsAtTheFirstFailure) {
  auto list = json::array();
  for (int i = 0; i < 45; ++i) {
    char updated[32];
    // The seconds are padded to two digits, so comparing the times as text gives the order in
    // time: c44 is the most recent and c0 the oldest.
    std::snprintf(updated, sizeof updated, "2024-01-01T00:00:%02d", i);
    list.push_back({{"id", fmt::format("c{}", i)}, {"preview", "p"}, {"updatedAt", updated}});
  }
  // This entry has the latest time and would be fetched first if a conversation without a preview
  // were fetched at all.
  list.push_back({{"id", "no-preview"}, {"updatedAt", "2025"}});
  for (int i = 0; i < 45; ++i) {
    std::string id = fmt::format("c{}", i);
    // Each answer holds one message, which is what marks a conversation as already filled in the
    // next round.
    svc.on("GET", "/conversations/" + id, Reply::json(200, {{"id", id}, {"preview", "p"}, {"messages", {{{"id", 1}}}}}));
  }
  svc.on("GET", "/conversations", Reply::json(200, {{"conversations", list}}));
  call("list_conversations");
  // The ids in the order they were asked for. The prefix "/conversations/" is 15 characters long,
  // and the list request itself has no trailing slash and is passed over.
  auto fetched = [&] {
    std::vector<std::string> ids;
    for (const auto& r : svc.requests())
      if (r.path.starts_with("/conversations/")) ids.push_back(r.path.substr(15));
    return ids;
  };
  auto first = fetched();
  // Asserted because `front` and `back` need a list that isn't empty. Forty from c44 downwards
  // ends at c5.
  ASSERT_EQ(first.size(), 40u);
  EXPECT_EQ(first.front(), "c44");
  EXPECT_EQ(first.back(), "c5");

  // The list replace keeps messages, so the next fill asks for the other five; a failed third stops it.
  svc.clear_requests();
  svc.on("GET", "/conversations/c2", Reply::json(500, {{"error", {{"message", "x"}}}}));
  call("list_conversations");
  EXPECT_THAT(fetched(), ElementsAre("c4", "c3", "c2"));
  // 40 from the first round plus c4 and c3 from the second. c2 failed, and c1 and c0 were not
  // asked for.
  EXPECT_EQ(rows("SELECT DISTINCT conversation_id FROM chat_messages").size(), 42u);
}

TEST_F(ConversationCache, PinVoteAndDeleteMirrorOnlyWhatTheServiceAccepted) {
  // The space in the id shows that each path below is built from the encoded id, c%201.
  cache({{"id", "c 1"}, {"messages", {{{"id", 5}, {"vote", "up"}}}}});
  svc.on("POST", "/conversations/c%201/pin", Reply::empty(204));
  svc.on("DELETE", "/conversations/c%201/pin", Reply::empty(204));
  EXPECT_EQ(call("set_conversation_pinned", {{"id", "c 1"}, {"pinned", true}}), "null");
  auto first = rows("SELECT pinned_at FROM conversations").at(0).at(0);
  // The service's empty reply gives no time, so the pin is stamped on this side, in UTC with
  // milliseconds.
  EXPECT_THAT(first, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z"));
  // An old time is put in by hand so that a second pin which stamped it again would show.
  exec("UPDATE conversations SET pinned_at = '2000-01-01T00:00:00.000Z'");
  EXPECT_EQ(call("set_conversation_pinned", {{"id", "c 1"}, {"pinned", true}}), "null");
  EXPECT_THAT(rows("SELECT pinned_at FROM conversations"), ElementsAre(ElementsAre("2000-01-01T00:00:00.000Z")));

  svc.on("POST", "/conversations/c%201/messages/5/feedback", Reply::empty(200));
  // The vote is compared exactly, so "Up" is refused before anything is sent.
  EXPECT_EQ(call("chat_feedback", {{"conversationId", "c 1"}, {"messageId", 5}, {"vote", "Up"}}), "error: invalid vote: Up");
  EXPECT_TRUE(svc.requests_to("POST", "/conversations/c%201/messages/5/feedback").empty());
  EXPECT_EQ(call("chat_feedback", {{"conversationId", "c 1"}, {"messageId", 5}, {"vote", "none"}}), "null");
  EXPECT_EQ(svc.requests_to("POST", "/conversations/c%201/messages/5/feedback").at(0).body, R"({"vote":"none"})");
  // "none" goes to the service as that word but clears the stored vote to NULL.
  EXPECT_THAT(rows("SELECT vote FROM chat_messages"), ElementsAre(ElementsAre("NULL")));

  svc.on("DELETE", "/conversations/c%201", Reply::json(404, {{"error", {{"code", "not_found"}, {"message", "Gone"}}}}));
  // A 404 is a refusal like others: the cached copy stays until the service accepts the delete.
  EXPECT_EQ(call("delete_conversation", {{"id", "c 1"}}), "error: [not_found] Gone (404)");
  EXPECT_EQ(rows("SELECT id FROM chat_messages").size(), 1u);

  go_offline();
  EXPECT_EQ(call("set_conversation_pinned", {{"id", "c 1"}, {"pinned", false}}), std::string("error: ") + kNetwork);
  // The unpin never reached the service, so the cached pin must not change.
  EXPECT_THAT(rows("SELECT pinned_at FROM conversations"), ElementsAre(ElementsAre("2000-01-01T00:00:00.000Z")));

  set_api_base_url(svc.base_url());
  svc.on("DELETE", "/conversations/c%201", Reply::empty(204));
  EXPECT_EQ(call("delete_conversation", {{"id", "c 1"}}), "null");
  // Deleting the conversation takes its messages with it.
  EXPECT_TRUE(rows("SELECT id FROM chat_messages").empty());
  EXPECT_TRUE(rows("SELECT id FROM conversations").empty());
}

TEST_F(ConversationCache, UntaggedItemsAreTheServiceReply) {
  svc.on("GET", "/library/untagged", Reply::empty(200));
  EXPECT_EQ(call("list_untagged"), "null");
  go_offline();
  // There is no cached copy of this list to fall back on, so the earlier success does not help
  // offline.
  EXPECT_EQ(call("list_untagged"), std::string("error: ") + kNetwork);
}

}  // namespace
}  // namespace tw::chat::testing
