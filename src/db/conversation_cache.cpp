/*
 * Keeps conversations and their chat messages in two tables and turns the rows back into JSON.
 * Writes carry the generation of the database they were meant for; guard_at compares it under the
 * lock, and a mismatch ends the write as a success that changed nothing. Whole conversations and
 * whole lists are replaced inside a transaction, while a new exchange, a pin, a vote or a deletion
 * changes single rows. Reads skip rows they cannot convert. Conversations that are listed but have
 * no stored messages are found by uncached_conversation_ids.
 */
#include "db/conversation_cache.hpp"

#include <limits>

#include "core/json_fields.hpp"
#include "core/json_or_null.hpp"
#include "db/guard.hpp"

namespace tw::db {
namespace {

// REPLACE removes the old row before inserting, so a preview missing from the new object has to be
// fetched from that row by the subselect. With "Hi" stored and no preview given, "Hi" stays. The
// other columns take the new object's values, so a missing pinnedAt unpins the conversation.
constexpr const char* kConversationUpsert =
    "INSERT OR REPLACE INTO conversations (id, title, scope_kind, scope_id, scope_title, preview, created_at, "
    "updated_at, pinned_at)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5, COALESCE(?6, (SELECT preview FROM conversations WHERE id = ?1)), ?7, ?8, ?9)";
// Takes the preview as given, NULL included: conversation_list_replace has just emptied the table,
// so there is no earlier row to take one from.
constexpr const char* kConversationListInsert =
    "INSERT OR REPLACE INTO conversations (id, title, scope_kind, scope_id, scope_title, preview, created_at, "
    "updated_at, pinned_at)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kMessageUpsert =
    "INSERT OR REPLACE INTO chat_messages (id, conversation_id, role, content, created_at, vote, unverified, "
    "verified, confidence, confidence_reason)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// The first sort term is 0 for pinned rows and 1 for the others, which puts pinned ones on top,
// the latest pin first. The rest follow by last update, or by creation when no update time is
// stored. The times are texts and sort as texts.
constexpr const char* kListQuery =
    "SELECT id, title, scope_kind, scope_id, scope_title, preview, created_at, updated_at, pinned_at\n"
    "    FROM conversations\n"
    "    ORDER BY (pinned_at IS NULL), pinned_at DESC, COALESCE(updated_at, created_at) DESC";
// Order by id is the order of the talk: cache_chat_exchange gives a question the id just below its
// reply's. The columns must stay in the order chat_message_row_json reads them.
constexpr const char* kMessagesQuery =
    "SELECT id, role, content, created_at, vote, unverified, verified, confidence, confidence_reason "
    "FROM chat_messages WHERE conversation_id = ?1 ORDER BY id";
// Picks conversations with a preview text but no stored message, the most recently active first. A
// NULL or empty preview keeps a conversation out of the result.
constexpr const char* kFillQuery =
    "SELECT id FROM conversations\n"
    "    WHERE preview IS NOT NULL AND preview <> ''\n"
    "    AND id NOT IN (SELECT DISTINCT conversation_id FROM chat_messages)\n"
    "    ORDER BY COALESCE(updated_at, created_at) DESC";

// The guard of the database open at `generation`; none when another one has replaced it since.
Result<std::optional<DbGuard>> guard_at(std::uint64_t generation) {
  // The nested result separates three cases: an error when the guard could not be had, an empty
  // optional when the database was replaced, and otherwise the guard itself, whose lock the caller
  // then holds.
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  // The generation moves only under the guard's lock, so it holds until the guard is released.
  if (scope_generation() != generation) return std::optional<DbGuard>();
  return std::optional<DbGuard>(std::move(*guard));
}

// Runs `work` in one deferred transaction on the database open at `generation`, committing only when
// all of it succeeded; skipped when another database replaced it.
template <class Work>
Status in_transaction_at(std::uint64_t generation, Work work) {
  auto guard = guard_at(generation);
  if (!guard) return fail(std::move(guard.error()));
  // A replaced database is no error for the caller: the write is dropped and success is answered.
  if (!*guard) return {};
  Connection& conn = (*guard)->conn();
  // Declared after the guard and so destroyed before it: when `work` fails, the uncommitted
  // transaction ends while the lock is still held.
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(std::move(tx.error()));
  if (auto r = work(conn); !r) return r;
  return tx->commit();
}

// The nine conversation columns from a conversation object, each a text member or NULL.
struct ConversationRow {
  // The one required column; conversation_row_of gives no row without it.
  std::string id;
  std::optional<std::string> title, scope_kind, scope_id, scope_title, preview, created_at, updated_at, pinned_at;
};

// Maps the camel-case members to columns. The initializers follow the declaration order of
// ConversationRow; since eight fields share one type, a swapped pair would compile and store
// values in the wrong columns.
std::optional<ConversationRow> conversation_row_of(const nlohmann::json& value) {
  auto id = json_string_field(value, "id");
  if (!id) return std::nullopt;
  return ConversationRow{*id,
                         json_string_field(value, "title"),
                         json_string_field(value, "scopeKind"),
                         json_string_field(value, "scopeId"),
                         json_string_field(value, "scopeTitle"),
                         json_string_field(value, "preview"),
                         json_string_field(value, "createdAt"),
                         json_string_field(value, "updatedAt"),
                         json_string_field(value, "pinnedAt")};
}

// Binds ?1 to ?9 in the column order that both conversation inserts share, so a change to that
// order has to be made in both statements and here.
Status insert_conversation(Connection& conn, const char* sql, const ConversationRow& r) {
  return conn.execute(sql, r.id, r.title, r.scope_kind, r.scope_id, r.scope_title, r.preview, r.created_at,
                      r.updated_at, r.pinned_at);
}

std::optional<std::string> vote_of(const nlohmann::json& message) {
  auto vote = json_string_field(message, "vote");
  // An empty optional equals neither text, so a missing vote takes the same way out as an unknown
  // one and is stored as NULL.
  if (vote == "up" || vote == "down") return vote;
  return std::nullopt;
}

// Deletes first, so messages that are gone from the new array do not linger. It relies on the
// caller's transaction: if a later insert fails, the deletion is undone too.
Status replace_messages(Connection& conn, const std::string& conversation_id, const nlohmann::json& messages) {
  if (auto r = conn.execute("DELETE FROM chat_messages WHERE conversation_id = ?1", conversation_id); !r) return r;
  for (const auto& m : messages) {
    // The object check comes first because value() throws on any other JSON type. An element
    // without an integer id is skipped and the rest are still stored.
    auto id = m.is_object() ? json_i64(m.value("id", nlohmann::json())) : std::nullopt;
    if (!id) continue;
    // Role and content get defaults because chat_message_row_json reads them as plain strings, not
    // optionals. An absent confidence is stored as the empty text, which the reader leaves out
    // again.
    auto stored = conn.execute(kMessageUpsert, *id, conversation_id,
                               json_string_field(m, "role").value_or("assistant"),
                               json_string_field(m, "content").value_or(""), json_string_field(m, "createdAt"),
                               vote_of(m), json_flag_field(m, "unverified"), json_flag_field(m, "verified"),
                               json_string_field(m, "confidence").value_or(""),
                               json_string_field(m, "confidence_reason").value_or(""));
    if (!stored) return stored;
  }
  return {};
}

// The columns the list and the single conversation both answer.
struct ConversationColumns {
  std::optional<std::string> title, scope_kind, scope_id, scope_title, created_at, updated_at;
};

// Each key is present whatever the row holds: a NULL title becomes the empty text, a NULL scope
// kind "general", and the other columns null.
nlohmann::json conversation_json(std::string_view id, const ConversationColumns& c) {
  return {{"id", id},
          {"title", c.title.value_or("")},
          {"scopeKind", c.scope_kind.value_or("general")},
          {"scopeId", json_or_null(c.scope_id)},
          {"scopeTitle", json_or_null(c.scope_title)},
          {"createdAt", json_or_null(c.created_at)},
          {"updatedAt", json_or_null(c.updated_at)}};
}

// Calls `each` on every row; a failed step ends the walk like the end of the rows.
template <class Each>
void each_row(Statement& stmt, Each each) {
  for (;;) {
    auto row = stmt.step();
    if (!row || !*row) return;
    each(stmt);
  }
}

// Every readable row through `row_json`; an unreadable row is left out.
template <class RowJson>
nlohmann::json walk_rows(Statement& stmt, RowJson row_json) {
  // Starts as an array, so no rows give [] and not null.
  auto out = nlohmann::json::array();
  each_row(stmt, [&](const Statement& row) {
    if (auto value = row_json(row)) out.push_back(std::move(*value));
  });
  return out;
}

}  // namespace

Status conversation_cache_put(const nlohmann::json& conversation, std::uint64_t generation) {
  auto row = conversation_row_of(conversation);
  // Without a text id there is nothing to key the row on, so the object is ignored and success
  // answered before the guard is taken.
  if (!row) return {};
  return in_transaction_at(generation, [&](Connection& conn) -> Status {
    if (auto r = insert_conversation(conn, kConversationUpsert, *row); !r) return r;
    // An object without a messages array updates the conversation row and leaves its stored
    // messages alone. An empty array is different: it deletes them all.
    if (auto messages = conversation.find("messages"); messages != conversation.end() && messages->is_array())
      return replace_messages(conn, row->id, *messages);
    return {};
  });
}

// Clears only the conversations table, so messages cached for conversations that are still listed
// survive the refresh. Elements without an id are passed over, but a failed insert rolls back the
// deletion as well, and the old list remains.
Status conversation_list_replace(const nlohmann::json& conversations, std::uint64_t generation) {
  return in_transaction_at(generation, [&](Connection& conn) -> Status {
    if (auto r = conn.exec("DELETE FROM conversations"); !r) return r;
    for (const auto& element : conversations)
      if (auto row = conversation_row_of(element))
        if (auto r = insert_conversation(conn, kConversationListInsert, *row); !r) return r;
    return {};
  });
}

std::optional<nlohmann::json> conversation_row_json(const Statement& row) {
  std::string id;
  std::optional<std::string> title, scope_kind, scope_id, scope_title, preview, created_at, updated_at, pinned_at;
  // Reads by position, so the variables must match the column order of kListQuery.
  if (!row.read(id, title, scope_kind, scope_id, scope_title, preview, created_at, updated_at, pinned_at))
    return std::nullopt;
  auto out = conversation_json(id, {title, scope_kind, scope_id, scope_title, created_at, updated_at});
  out["preview"] = json_or_null(preview);
  out["pinnedAt"] = json_or_null(pinned_at);
  return out;
}

std::optional<nlohmann::json> chat_message_row_json(const Statement& row) {
  std::int64_t id = 0;
  std::string role, content;
  std::optional<std::string> created_at, vote;
  std::optional<std::int64_t> unverified, verified;
  std::optional<std::string> confidence, confidence_reason;
  if (!row.read(id, role, content, created_at, vote, unverified, verified, confidence, confidence_reason))
    return std::nullopt;
  nlohmann::json out{{"id", id}, {"role", role}, {"content", content}, {"createdAt", json_or_null(created_at)}};
  // From here on keys are added only when they say something: NULL and 0 both leave a flag out, so
  // a reader should test for presence and not expect false.
  if (vote) out["vote"] = *vote;
  if (unverified.value_or(0)) out["unverified"] = true;
  if (verified.value_or(0)) out["verified"] = true;
  // The columns default to the empty text, which stands for no confidence given.
  if (confidence && !confidence->empty()) out["confidence"] = *confidence;
  if (confidence_reason && !confidence_reason->empty()) out["confidence_reason"] = *confidence_reason;
  return out;
}

Result<nlohmann::json> cached_conversation_list() {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt = guard->conn().query(kListQuery);
  if (!stmt) return fail(std::move(stmt.error()));
  return nlohmann::json{{"conversations", walk_rows(*stmt, conversation_row_json)}};
}

Result<nlohmann::json> cached_conversation(std::string_view id) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  // One guard hold covers both queries, so no other holder of the guard can change the messages
  // between reading the head and reading them.
  Connection& conn = guard->conn();
  auto head = conn.query(
      "SELECT title, scope_kind, scope_id, scope_title, created_at, updated_at FROM conversations WHERE id = ?1", id);
  if (!head) return fail(std::move(head.error()));
  if (auto found = head->step_row(); !found) return fail(std::move(found.error()));
  ConversationColumns c;
  if (auto r = head->read(c.title, c.scope_kind, c.scope_id, c.scope_title, c.created_at, c.updated_at); !r)
    return fail(r.error());
  auto messages = conn.query(kMessagesQuery, id);
  if (!messages) return fail(std::move(messages.error()));
  auto out = conversation_json(id, c);
  out["messages"] = walk_rows(*messages, chat_message_row_json);
  return out;
}

// Works as far as it can: a failure gives an empty list or the ids read up to then, and an id that
// cannot be read is skipped.
std::vector<std::string> uncached_conversation_ids() {
  std::vector<std::string> ids;
  auto guard = db_guard();
  if (!guard) return ids;
  auto stmt = guard->conn().query(kFillQuery);
  if (!stmt) return ids;
  each_row(*stmt, [&](const Statement& row) {
    if (auto id = row.text(0)) ids.push_back(std::move(*id));
  });
  return ids;
}

Status cache_chat_exchange(const ChatExchange& e, std::uint64_t generation) {
  auto guard = guard_at(generation);
  if (!guard) return fail(std::move(guard.error()));
  if (!*guard) return {};
  Connection& conn = (*guard)->conn();
  // An exchange is kept only for a conversation that already has a row. Otherwise its messages
  // would belong to no listed conversation, so it is dropped and success answered.
  auto cached = conn.query("SELECT 1 FROM conversations WHERE id = ?1", e.conversation_id);
  if (!cached) return fail(std::move(cached.error()));
  auto found = cached->step();
  if (!found) return fail(std::move(found.error()));
  if (!*found) return {};
  // The user's message has the id before the reply's; the lowest id has none before it.
  if (e.id != std::numeric_limits<std::int64_t>::min())
    if (auto r = conn.execute("INSERT OR REPLACE INTO chat_messages (id, conversation_id, role, content, created_at) "
                              "VALUES (?1, ?2, 'user', ?3, ?4)",
                              e.id - 1, e.conversation_id, e.user_text, e.created_at);
        !r)
      return r;
  // For a reply with id 42 the question was stored above as 41 and the reply goes in as 42.
  // Replacing makes a repeated call harmless to the count of messages, but columns not named here,
  // the vote among them, fall back to their defaults.
  if (auto r = conn.execute("INSERT OR REPLACE INTO chat_messages (id, conversation_id, role, content, created_at, "
                            "unverified, verified, confidence, confidence_reason) "
                            "VALUES (?1, ?2, 'assistant', ?3, ?4, ?5, ?6, ?7, ?8)",
                            e.id, e.conversation_id, e.content, e.created_at, e.unverified, e.verified, e.confidence,
                            e.confidence_reason);
      !r)
    return r;
  // The reply's text becomes the list preview. An exchange without a time keeps the former
  // updated_at, and with it the conversation's place in the list.
  return conn.execute("UPDATE conversations SET preview = ?2, updated_at = COALESCE(?3, updated_at) WHERE id = ?1",
                      e.conversation_id, e.content, e.created_at);
}

Status cache_conversation_pin(std::string_view id, bool pinned, std::uint64_t generation) {
  auto guard = guard_at(generation);
  if (!guard) return fail(std::move(guard.error()));
  if (!*guard) return {};
  // Pinning a pinned conversation keeps its first pin time and so its place among the pinned ones;
  // unpinning sets NULL. The new time is UTC text with milliseconds, such as
  // 2024-01-02T03:04:05.678Z, whose fixed width makes text order the same as time order.
  return (*guard)->conn().execute(
      "UPDATE conversations SET pinned_at = CASE WHEN ?2 THEN COALESCE(pinned_at, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ELSE NULL END WHERE id = ?1",
      id, pinned);
}

Status cache_message_vote(std::string_view conversation_id, std::int64_t message_id,
                          const std::optional<std::string>& vote, std::uint64_t generation) {
  auto guard = guard_at(generation);
  if (!guard) return fail(std::move(guard.error()));
  if (!*guard) return {};
  // Both ids must match; if no row does, nothing changes and the call still succeeds. An empty
  // vote is stored as NULL, which removes the key from the message's JSON.
  return (*guard)->conn().execute("UPDATE chat_messages SET vote = ?3 WHERE conversation_id = ?1 AND id = ?2",
                                  conversation_id, message_id, vote);
}

Status cache_conversation_delete(std::string_view id, std::uint64_t generation) {
  auto guard = guard_at(generation);
  if (!guard) return fail(std::move(guard.error()));
  if (!*guard) return {};
  Connection& conn = (*guard)->conn();
  // Messages go first: if the second deletion fails, the conversation is still listed and can be
  // deleted again, whereas the other order could leave messages without a conversation.
  if (auto r = conn.execute("DELETE FROM chat_messages WHERE conversation_id = ?1", id); !r) return r;
  return conn.execute("DELETE FROM conversations WHERE id = ?1", id);
}

}  // namespace tw::db
