#pragma once
// The local chat cache (`conversations`, `chat_messages`): whole conversations as the service sends
// them, single exchanges as chat replies complete, and the offline reads. The service stays the
// authority; every write here happens after it answered. A write carries the scope generation taken
// before its request: when the open database changed since (another user signed in), the write is
// skipped, because what was fetched belongs to the previous user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "json/json.hpp"

namespace tw::db {

// The most conversations one background fill fetches.
inline constexpr std::size_t kMaxConversationFill = 40;

// Stores one conversation object in one transaction: its row (a missing preview keeps the stored one,
// a missing pinnedAt unpins), and, when it carries a `messages` array, those messages in place of all
// cached ones. A value that is not an object with a text `id` stores nothing and succeeds.
Status conversation_cache_put(const nlohmann::json& conversation, std::uint64_t generation);

// Replaces the cached list with the service's `conversations` array in one transaction; elements
// that are not objects with a text `id` are left out. Messages are not touched.
Status conversation_list_replace(const nlohmann::json& conversations, std::uint64_t generation);

// One row of the list query (id, title, scope_kind, scope_id, scope_title, preview, created_at,
// updated_at, pinned_at) as the interface's conversation object; none when unreadable.
std::optional<nlohmann::json> conversation_row_json(const Statement& row);
// One row of the message query (id, role, content, created_at, vote, unverified, verified, confidence,
// confidence_reason); none when unreadable.
std::optional<nlohmann::json> chat_message_row_json(const Statement& row);

// {"conversations":[…]}: pinned first (latest pin first), then by latest activity.
Result<nlohmann::json> cached_conversation_list();
// The cached conversation with its messages in id order; fails when it has no readable row.
Result<nlohmann::json> cached_conversation(std::string_view id);

// Ids with a non-empty preview and no cached message, most recently active first.
std::vector<std::string> uncached_conversation_ids();

// A completed chat reply: the user's row (id − 1) and the assistant's row, and the conversation's
// preview and update time; only for a conversation that is cached already (none stored otherwise).
// Statements run one by one; the first failure ends it with the rows before it kept.
struct ChatExchange {
  std::string_view conversation_id;
  std::string_view user_text;
  std::int64_t id = 0;
  std::string content;
  std::optional<std::string> created_at;
  bool unverified = false;
  bool verified = false;
  std::string confidence;
  std::string confidence_reason;
};
Status cache_chat_exchange(const ChatExchange& exchange, std::uint64_t generation);

// The mirrors of accepted changes. A pin keeps an earlier pin time; a vote of none is NULL.
Status cache_conversation_pin(std::string_view id, bool pinned, std::uint64_t generation);
Status cache_message_vote(std::string_view conversation_id, std::int64_t message_id,
                          const std::optional<std::string>& vote, std::uint64_t generation);
// The messages first, then the row, without a transaction: a failed message delete keeps the row.
Status cache_conversation_delete(std::string_view id, std::uint64_t generation);

}  // namespace tw::db
