// planner_review_due: the cards due before a given instant, in review order, with one review topic per
// module. Online the service's plan is taken, with the grades not yet sent merged in; when the service
// cannot answer, the plan is built from the local progress alone.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "api/kit/forms.hpp"
#include "api/planner/due_cards.hpp"
#include "api/planner/planner_tables.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/wire_json.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "db/review_queries.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// Written by online_plan and read back by kept_topics, so an offline plan can reuse topics the
// service sent earlier.
constexpr std::string_view kTopicsKey = "planner.review.topics";
constexpr std::size_t kMaxOfflineCards = 3000;

// untilMs is not sent to the service: it is the local cut-off, and a card due exactly at that
// instant is left out.
constexpr Row kReviewDueArgs{.name = "planner_review_due", .args = {text("today"), opt_u32("days"), i64("untilMs")}};

// Absent days means 14; given values are held to 1 through 31, so 0 becomes 1 and 45 becomes 31.
std::uint32_t service_days(const RowArgs& a) {
  if (!a.given("days")) return 14;
  return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(a.unsigned_integer("days")), 1, 31);
}

// The pointer refers into entry itself, so it must not be used after entry is moved, changed or
// destroyed. Null covers a non-object, a missing moduleId and one that is not a string.
const std::string* module_of(const nlohmann::json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("moduleId");
  return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// ---- online ---------------------------------------------------------------------------------------

// A pending local grade stands in for the service's card: a card the service lists is replaced by it
// (or dropped when it is no longer due), a card it does not list is added when due and of a module the
// plan has a topic for.
void merge_pending(nlohmann::json& cards, const nlohmann::json& topics, const std::vector<db::DueCardRow>& pending, std::int64_t until) {
  // Example with until 1000: the service lists A and B, and pending rows hold A due 900, B due
  // 1500 and C due 400. A's local entry replaces the service's, B is dropped, and C is added if
  // its module has a topic.
  std::unordered_set<std::string> topic_modules;
  if (topics.is_array())
    for (const auto& topic : topics)
      if (auto module = module_of(topic)) topic_modules.insert(*module);
  // A row that yields no card object gets no entry here, so the service's version of that card is
  // kept.
  std::unordered_map<std::string, nlohmann::json> local;
  for (const auto& row : pending)
    if (auto entry = planner::due_card_object(row)) local[row.card_id] = std::move(*entry);

  // Records each id the service listed, including those dropped below; without it the second loop
  // would look at them again as if they were new.
  std::unordered_set<std::string> seen;
  auto merged = nlohmann::json::array();
  for (auto& card : cards) {
    // A card without a string cardId gets the empty id and normally passes through unchanged,
    // since no local entry matches it.
    auto id = card.is_object() && card.contains("cardId") && card["cardId"].is_string() ? card["cardId"].get<std::string>()
                                                                                       : std::string();
    seen.insert(id);
    auto own = local.find(id);
    if (own == local.end()) merged.push_back(std::move(card));
    else if (planner::due_time(own->second) < until) merged.push_back(own->second);
  }
  // What remains are local cards the service did not list. The module test keeps out cards that
  // would have no topic to stand under.
  for (auto& [id, entry] : local) {
    if (seen.contains(id) || planner::due_time(entry) >= until) continue;
    if (auto module = module_of(entry); module && topic_modules.contains(*module)) merged.push_back(std::move(entry));
  }
  // Local entries were swapped in or appended, so the service's order no longer holds and the
  // whole list is sorted again.
  planner::sort_for_review(merged);
  cards = std::move(merged);
}

// Brings the reply into a fixed shape before anything reads it: a non-object becomes an empty
// object, and missing or null lists become []. The topics are stored under the generation the
// caller took before the request, so a reply that arrives after a change of scope is not kept.
nlohmann::json online_plan(nlohmann::json reply, std::int64_t until, std::uint64_t generation) {
  if (!reply.is_object()) reply = nlohmann::json::object();
  for (const char* key : {"cards", "topics"})
    if (!reply.contains(key) || reply[key].is_null()) reply[key] = nlohmann::json::array();
  (void)db::kv_set_if_scope(kTopicsKey, wire_json(reply["topics"]), generation);
  // A failed local read or an empty result leaves the service's cards as they came, in their own
  // order.
  auto pending = db::query_due_cards(true);
  if (pending && !pending->empty() && reply["cards"].is_array())
    merge_pending(reply["cards"], reply["topics"], *pending, until);
  reply["offline"] = false;
  return reply;
}

// ---- offline --------------------------------------------------------------------------------------

// The topics kept from the last plan, by module (the last of a module wins); none when unreadable.
std::unordered_map<std::string, nlohmann::json> kept_topics() {
  std::unordered_map<std::string, nlohmann::json> by_module;
  auto stored = db::kv_get(kTopicsKey);
  if (!stored || !*stored) return by_module;
  auto topics = tw::json::parse(**stored);
  if (!topics || !topics->is_array()) return by_module;
  for (auto& topic : *topics)
    if (auto module = module_of(topic)) by_module[*module] = topic;
  return by_module;
}

// Topics follow the order in which their modules first appear in the sorted cards. A kept topic is
// preferred because it carries the service's own values; the local title row is the fallback, and
// a module found in neither gets no topic.
nlohmann::json topics_for(const nlohmann::json& cards) {
  auto kept = kept_topics();
  std::unordered_map<std::string, db::ModuleTitleRow> titles;
  for (auto& row : db::module_titles()) titles[row.module_id] = std::move(row);
  auto topics = nlohmann::json::array();
  std::unordered_set<std::string> met;
  for (const auto& card : cards) {
    auto module = module_of(card);
    // insert reports false for a module already met, which limits the list to one topic per
    // module.
    if (!module || !met.insert(*module).second) continue;
    if (auto it = kept.find(*module); it != kept.end()) {
      topics.push_back(it->second);
    } else if (auto row = titles.find(*module); row != titles.end()) {
      // Exam date and counts are not taken from the local row, so they go out as null and 0 to
      // keep the members present.
      const auto& t = row->second;
      topics.push_back({{"moduleId", t.module_id}, {"courseId", t.course_id}, {"courseTitle", t.course_title},
                        {"title", t.title}, {"examDate", nullptr}, {"correct", 0}, {"total", 0}});
    }
  }
  return topics;
}

// Reads local progress in full, not just the pending grades. If that read fails too, the caller
// gets the service's error, as the local one would hide why the plan was needed.
Result<nlohmann::json> offline_plan(const std::string& service_error, std::int64_t until) {
  auto rows = db::query_due_cards(false);
  if (!rows) return fail(service_error);
  auto cards = nlohmann::json::array();
  for (const auto& row : *rows)
    if (auto entry = planner::due_card_object(row); entry && planner::due_time(*entry) < until)
      cards.push_back(std::move(*entry));
  planner::sort_for_review(cards);
  // The cut comes after sorting, so the cards lost are the last in review order. With 3200 due
  // cards, 3000 remain and truncated is true; with exactly 3000 it is false.
  bool truncated = cards.size() > kMaxOfflineCards;
  if (truncated) cards.erase(cards.begin() + kMaxOfflineCards, cards.end());
  // Built after the cut, so that no topic is listed for a module whose cards were all removed, and
  // before cards is moved into the reply.
  auto topics = topics_for(cards);
  return nlohmann::json{{"cards", std::move(cards)}, {"topics", std::move(topics)}, {"truncated", truncated}, {"offline", true}};
}

Result<nlohmann::json> planner_review_due(const Args& args) {
  // Taken before the request: read afterwards, it would already match a newly opened scope and let
  // this reply's topics be stored there.
  std::uint64_t generation = db::scope_generation();
  auto values = read_row_args(kReviewDueArgs, args);
  if (!values) return fail(std::move(values.error()));
  RowArgs a(args, *values);
  std::int64_t until = a.integer("untilMs");
  std::string path =
      "/planner/review/due?today=" + percent_encode(a.text("today")) + "&days=" + std::to_string(service_days(a));
  auto reply = run_form(Form::Json, {.path = path});
  if (reply) return online_plan(std::move(*reply), until, generation);
  return offline_plan(reply.error(), until);
}

constexpr CommandDef kReviewDueCommands[] = {{"planner_review_due", Mode::Async, &planner_review_due}};

}  // namespace

std::span<const CommandDef> review_due_commands() { return kReviewDueCommands; }

}  // namespace tw::api
