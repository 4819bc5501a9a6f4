// The conversation commands: the service answers first; the local chat cache mirrors what it accepted
// and answers in its place when it cannot be reached.
#include <algorithm>
#include <functional>
#include <iostream>

#include "api/chat/chat_commands.hpp"
#include "api/kit/forms.hpp"
#include "api/kit/row.hpp"
#include "core/encoding.hpp"
#include "core/runtime.hpp"
#include "db/conversation_cache.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::chat {
namespace {

// Only the id is encoded here; callers append their own segments, such as "/pin", afterwards, so
// those slashes stay as they are.
std::string conversation_path(std::string_view id) { return "/conversations/" + percent_encode(id); }

// A failed cache write ends here as a diagnostic line; the service's reply still goes back to the
// caller unchanged.
void log_failed(const char* what, const Status& stored) {
  if (!stored) std::cerr << "[chat] " << what << " failed: " << stored.error() << '\n';
}

Result<nlohmann::json> create_conversation(const Args& args) {
  auto kind = arg_string(args, "scopeKind");
  if (!kind) return fail(std::move(kind.error()));
  auto scope_id = arg_opt_string(args, "scopeId");
  if (!scope_id) return fail(std::move(scope_id.error()));
  auto scope_title = arg_opt_string(args, "scopeTitle");
  if (!scope_title) return fail(std::move(scope_title.error()));
  // An absent scopeId or scopeTitle is sent as "" rather than left out.
  nlohmann::json body{{"scopeKind", *kind},
                      {"scopeId", scope_id->value_or("")},
                      {"scopeTitle", scope_title->value_or("")}};
  // Read before the request and handed to the cache write, so the write carries the scope the
  // request began in, not the one current when the reply arrives.
  std::uint64_t generation = db::scope_generation();
  auto reply = net::api_request_json("POST", "/conversations", &body, true);
  if (reply) log_failed("cache new conversation", db::conversation_cache_put(*reply, generation));
  return reply;
}

Result<nlohmann::json> get_conversation(const Args& args) {
  auto id = arg_string(args, "id");
  if (!id) return fail(std::move(id.error()));
  std::uint64_t generation = db::scope_generation();
  auto reply = net::api_request_json("GET", conversation_path(*id), nullptr, true);
  if (reply) {
    log_failed("cache conversation", db::conversation_cache_put(*reply, generation));
    return reply;
  }
  auto cached = db::cached_conversation(*id);
  // With nothing usable in the cache either, the caller gets the request's own error, not the
  // cache's.
  return cached ? cached : reply;
}

Result<nlohmann::json> list_conversations(const Args&) {
  std::uint64_t generation = db::scope_generation();
  auto reply = net::api_request_json("GET", "/conversations", nullptr, true);
  if (!reply) {
    auto cached = db::cached_conversation_list();
    return cached ? cached : reply;
  }
  // Only an object whose "conversations" is an array replaces the cached list; a reply of another
  // shape leaves the cache alone and still goes back to the caller.
  if (auto list = reply->find("conversations"); reply->is_object() && list != reply->end() && list->is_array())
    log_failed("cache list", db::conversation_list_replace(*list, generation));
  // Started after the list is stored, so that the fill can find conversations the new list has
  // just brought in.
  spawn_blocking(fill_conversation_cache);
  return reply;
}

// Sends a change and, once the service accepted it, mirrors it locally; a failed mirror is dropped.
Result<nlohmann::json> change_then_mirror(std::string_view method, std::string_view path, const nlohmann::json* body,
                                          const std::function<Status(std::uint64_t generation)>& mirror) {
  std::uint64_t generation = db::scope_generation();
  auto accepted = api::run_form(api::Form::SendCheck, {method, path, body, 0, true, {}});
  // A refused change returns before the mirror runs, so the cache keeps its earlier state.
  if (!accepted) return accepted;
  (void)mirror(generation);
  // Success is answered with null; the service's reply body is not passed on.
  return nlohmann::json();
}

Result<nlohmann::json> set_conversation_pinned(const Args& args) {
  auto id = arg_string(args, "id");
  if (!id) return fail(std::move(id.error()));
  auto pinned = arg_bool(args, "pinned");
  if (!pinned) return fail(std::move(pinned.error()));
  std::string path = conversation_path(*id) + "/pin";
  // Pinning and unpinning share one path and differ in the method. The lambda may capture locals
  // by reference because change_then_mirror calls it before returning.
  return change_then_mirror(*pinned ? "POST" : "DELETE", path, nullptr, [&](std::uint64_t generation) {
    return db::cache_conversation_pin(*id, *pinned, generation);
  });
}

Result<nlohmann::json> chat_feedback(const Args& args) {
  auto conversation = arg_string(args, "conversationId");
  if (!conversation) return fail(std::move(conversation.error()));
  auto message = arg_i64(args, "messageId");
  if (!message) return fail(std::move(message.error()));
  auto vote = arg_string(args, "vote");
  if (!vote) return fail(std::move(vote.error()));
  // Checked before the path is built, so an unknown word causes neither a request nor a cache
  // write.
  if (!api::in_word_list(*vote, "up down none")) return fail("invalid vote: " + *vote);
  std::string path = conversation_path(*conversation) + "/messages/" + std::to_string(*message) + "/feedback";
  nlohmann::json body{{"vote", *vote}};
  // The service gets the word "none", while the cache gets no value: "up" is stored as "up",
  // "none" as nullopt.
  auto stored = *vote == "none" ? std::nullopt : std::optional<std::string>(*vote);
  return change_then_mirror("POST", path, &body, [&](std::uint64_t generation) {
    return db::cache_message_vote(*conversation, *message, stored, generation);
  });
}

Result<nlohmann::json> delete_conversation(const Args& args) {
  auto id = arg_string(args, "id");
  if (!id) return fail(std::move(id.error()));
  std::string path = conversation_path(*id);
  return change_then_mirror("DELETE", path, nullptr, [&](std::uint64_t generation) {
    return db::cache_conversation_delete(*id, generation);
  });
}

// This command needs no function of its own: row_command makes it from the row.
constexpr api::Row kListUntagged{.name = "list_untagged", .path = "/library/untagged", .form = api::Form::Json};

constexpr CommandDef kConversationCommands[] = {
    {"create_conversation", Mode::Async, &create_conversation},
    {"get_conversation", Mode::Async, &get_conversation},
    {"list_conversations", Mode::Async, &list_conversations},
    {"set_conversation_pinned", Mode::Async, &set_conversation_pinned},
    {"chat_feedback", Mode::Async, &chat_feedback},
    {"delete_conversation", Mode::Async, &delete_conversation},
    api::row_command<kListUntagged>(),
};

}  // namespace

void fill_conversation_cache() {
  // Read before the ids, so a change of scope during the lookup is already noticed on the first
  // turn of the loop.
  std::uint64_t generation = db::scope_generation();
  auto ids = db::uncached_conversation_ids();
  // The min matters: resize alone would lengthen a shorter list with empty ids. Three ids stay
  // three; a list over the limit is cut to it.
  ids.resize(std::min(ids.size(), db::kMaxConversationFill));
  for (const auto& id : ids) {
    // Another user's session must not fetch into, or for, the previous user's cache.
    if (db::scope_generation() != generation) return;
    auto reply = net::api_request_json("GET", conversation_path(id), nullptr, true);
    if (!reply) return;
    (void)db::conversation_cache_put(*reply, generation);
  }
}

std::span<const CommandDef> conversation_commands() { return kConversationCommands; }

}  // namespace tw::chat
