// Mixed review decks: chosen cards of several sets reviewed together. The service builds the deck;
// when it cannot, the chosen cards come from the cached flashcard sets and the local progress.
#include "api/planner/mixed_review.hpp"

#include <atomic>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "api/kit/forms.hpp"
#include "api/planner/due_cards.hpp"
#include "api/planner/planner_tables.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "db/kv.hpp"
#include "db/review_queries.hpp"
#include "json/json.hpp"

namespace tw::planner {
namespace {
// A negative value means no fixed time, which leaves 0 usable as a fixed one.
std::atomic<std::int64_t> fixed_now{-1};
}

std::int64_t review_now_ms() {
  if (auto fixed = fixed_now.load(); fixed >= 0) return fixed;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void set_review_now_for_test(std::optional<std::int64_t> now_ms) { fixed_now.store(now_ms.value_or(-1)); }

}  // namespace tw::planner

namespace tw::api {
namespace {

// Bounds both the ids sent to the service, counted after blank ones are left out, and the entries
// offline_deck looks at, counted before.
constexpr std::size_t kMaxIds = 200;

constexpr Row kMixedIdsArgs{.name = "flashcards_review_mixed_ids", .args = {text_list("ids")}};

// ---- the offline deck -----------------------------------------------------------------------------

struct CardRef {
  std::string set_id;
  std::uint64_t index = 0;
};

// "set:index", split at the last colon; the index is an optional "+" and digits that fit 64 bits.
std::optional<CardRef> parse_card_id(const std::string& id) {
  // A set id may hold colons itself: "a:b:3" is set "a:b", index 3. An id whose only colon comes
  // first would leave the set id empty and is refused.
  auto colon = id.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string_view digits = std::string_view(id).substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a digit 5 gives
    // exactly UINT64_MAX and is taken; for a digit 6 the bound drops to 1844674407370955160 and
    // the id is refused.
    if (index > (UINT64_MAX - digit) / 10) return std::nullopt;
    index = index * 10 + digit;
  }
  return CardRef{id.substr(0, colon), index};
}

// A card with no progress is due; one with an FSRS state by its `due` (else dueAt); any other once it
// was ever scheduled and dueAt has come. Due here includes `now` itself.
bool is_due(const nlohmann::json& schedule, std::int64_t now) {
  if (schedule.is_null()) return true;
  // A schedule that is not null must be an object holding dueAt, fsrs, repetitions and
  // intervalDays, since indexing a const object does not add a missing member.
  std::int64_t due_at = planner::due_time_of_number(schedule["dueAt"]);
  const auto& fsrs = schedule["fsrs"];
  if (fsrs.is_object()) {
    auto due = fsrs.find("due");
    // With dueAt 100, an FSRS due of 900 and now at 500, the card is not due: the numeric FSRS
    // value wins.
    return (due != fsrs.end() && due->is_number() ? planner::due_time_of_number(*due) : due_at) <= now;
  }
  // dueAt 0 with 2 repetitions counts as scheduled and is due, as 0 is not after now; with all
  // three at 0 the card is not due.
  bool scheduled = due_at > 0 || planner::due_time_of_number(schedule["repetitions"]) > 0 ||
                   planner::due_time_of_number(schedule["intervalDays"]) > 0;
  return scheduled && due_at <= now;
}

std::string set_name(const std::string& set_id, const nlohmann::json& content) {
  auto name = db::lookup_text("SELECT name FROM set_meta WHERE set_id = ?1", set_id);
  // An empty stored name gives way to the one in the content; without either, the name is empty.
  if (name && *name && !(*name)->empty()) return **name;
  auto it = content.is_object() ? content.find("name") : content.end();
  return content.is_object() && it != content.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string module_title(const std::string& module_id) {
  auto title = db::lookup_text("SELECT title FROM modules WHERE id = ?1", module_id);
  return title && *title ? **title : std::string();
}

// The cards of the first 200 entries as given (not trimmed; skipped entries count), in their order.
nlohmann::json offline_deck(const std::vector<std::string>& ids, std::int64_t now) {
  // Remembers each set looked up during this call, including those not found, so many cards of one
  // set cost one lookup.
  std::unordered_map<std::string, std::optional<db::CachedFlashcardSet>> sets;
  auto deck = nlohmann::json::array();
  for (std::size_t i = 0; i < ids.size() && i < kMaxIds; ++i) {
    const auto& id = ids[i];
    auto ref = parse_card_id(id);
    if (!ref) continue;
    auto found = sets.find(ref->set_id);
    if (found == sets.end()) found = sets.emplace(ref->set_id, db::cached_flashcard_set(ref->set_id)).first;
    if (!found->second) continue;
    const auto& set = *found->second;
    // Looked up by the whole id as given; no stored progress becomes null, which is_due takes as
    // due.
    nlohmann::json schedule = db::card_schedule(id).value_or(nlohmann::json());
    std::string name = set_name(ref->set_id, set.content);
    std::string title = module_title(set.module_id);
    const nlohmann::json* cards = set.content.is_object() && set.content.contains("cards") ? &set.content["cards"] : nullptr;
    // An index past the end of the cached cards skips the entry; the size test must stay ahead of
    // the element access.
    if (!cards || !cards->is_array() || ref->index >= cards->size() || !(*cards)[ref->index].is_object()) continue;
    // Worked out before the schedule is moved into the entry.
    bool due = is_due(schedule, now);
    deck.push_back({{"cardId", id}, {"setId", ref->set_id}, {"setName", name}, {"moduleId", set.module_id},
                    {"moduleName", title}, {"index", ref->index}, {"card", (*cards)[ref->index]},
                    {"schedule", std::move(schedule)}, {"due", due}});
  }
  return deck;
}

// ---- the command ----------------------------------------------------------------------------------

Result<nlohmann::json> flashcards_review_mixed_ids(const Args& args) {
  auto values = read_row_args(kMixedIdsArgs, args);
  if (!values) return fail(std::move(values.error()));
  auto ids = RowArgs(args, *values).texts("ids");
  std::string joined;
  std::size_t sent = 0;
  for (const auto& id : ids) {
    auto trimmed = trim_white_space(id);
    if (trimmed.empty()) continue;
    // Blank ids are not counted: after 200 kept ids sent is 200, and the next one that is not
    // blank ends the loop.
    if (sent++ == kMaxIds) break;
    if (!joined.empty()) joined += ',';
    joined += percent_encode(trimmed);
  }
  // With no usable id there is nothing to ask for, so an empty deck is returned without a request.
  if (joined.empty()) return nlohmann::json{{"cards", nlohmann::json::array()}, {"modules", 0}, {"offline", false}};
  auto reply = run_form(Form::Value, {.path = "/flashcards/review/mixed?ids=" + joined});
  if (reply) {
    // Whatever the service sent, the caller gets an object with a cards member and offline set; a
    // reply of another type is replaced by an empty object.
    if (!reply->is_object()) *reply = nlohmann::json::object();
    if (!reply->contains("cards") || (*reply)["cards"].is_null()) (*reply)["cards"] = nlohmann::json::array();
    (*reply)["offline"] = false;
    return reply;
  }
  auto deck = offline_deck(ids, planner::review_now_ms());
  // With no local card to offer, the caller gets the service's error rather than an empty deck.
  if (deck.empty()) return reply;
  std::unordered_set<std::string> modules;
  // Counts the distinct modules among the cards found, before the deck is moved into the reply.
  for (const auto& card : deck) modules.insert(card["moduleId"].get<std::string>());
  return nlohmann::json{{"cards", std::move(deck)}, {"modules", modules.size()}, {"offline", true}};
}

// The service's own deck of a given size, passed through.
Result<std::string> mixed_limit_path(const RowArgs& a) {
  // A limit of 0 becomes 1, 500 becomes 200, and none given means 40.
  std::uint64_t limit = a.given("limit") ? std::clamp<std::uint64_t>(a.unsigned_integer("limit"), 1, 200) : 40;
  return "/flashcards/review/mixed?limit=" + std::to_string(limit);
}

constexpr Row kMixed{.name = "flashcards_review_mixed", .args = {opt_u32("limit")},
                     .hooks = {.path = &mixed_limit_path}};

constexpr CommandDef kMixedReviewCommands[] = {{"flashcards_review_mixed_ids", Mode::Async, &flashcards_review_mixed_ids},
                                    row_command<kMixed>()};

}  // namespace

std::span<const CommandDef> mixed_review_commands() { return kMixedReviewCommands; }

}  // namespace tw::api
