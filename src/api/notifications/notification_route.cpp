/*
 * Turns the `data` of a push message into a page route. notification_route reads `kind` and hands
 * over to one helper for each family of pages; a kind it does not name itself falls through to the
 * module pages, which answer none when they do not know it either. Members that are missing, empty
 * or of the wrong type lead to a more general page where the family has one, and to none
 * otherwise.
 */
#include "api/notifications/notification_route.hpp"

#include <algorithm>
#include <array>

#include "core/encoding.hpp"
#include "json/json.hpp"

namespace tw::api::notifications {
namespace {

// A member that counts: a non-empty string.
std::optional<std::string> non_empty_string_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto member = value.find(key);
  if (member == value.end() || !member->is_string() || member->get_ref<const std::string&>().empty())
    return std::nullopt;
  return member->get<std::string>();
}

// `kind` and `screen` count as any string, the empty one too.
std::optional<std::string> string_member(const nlohmann::json& value, const char* key) {
  auto member = value.find(key);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The follow-ups screen needs no circle, so it is settled before `circleId` is asked for. A
// session opens only when `screen` is present and not "home": circle "c1" with session "7" gives
// "/circles/c1/s/7" for an empty `screen`, but "/circles/c1" when it is absent.
std::optional<std::string> circle_route(const nlohmann::json& data) {
  std::string screen = string_member(data, "screen").value_or("home");
  if (screen == "followups") return "/circles/review";
  auto circle = non_empty_string_member(data, "circleId");
  if (!circle) return std::nullopt;
  auto session = non_empty_string_member(data, "sessionId");
  if (session && screen != "home") return "/circles/" + percent_encode(*circle) + "/s/" + percent_encode(*session);
  return "/circles/" + percent_encode(*circle);
}

std::optional<std::string> daily_question_route(const nlohmann::json& data, const std::string& kind) {
  auto question = non_empty_string_member(data, "questionId");
  if (!question) return "/home";
  std::vector<std::string> items;
  // The id goes along as `n`; question "q1" with id 42 and kind "winback_d3" gives
  // "/daily-question/q1?n=42&kind=winback_d3". Without an id, `kind` comes first and takes the
  // "?".
  if (auto n = notification_id_text(data)) items.push_back("n=" + percent_encode(*n));
  if (kind == "winback_d3") items.push_back("kind=winback_d3");
  std::string route = "/daily-question/" + percent_encode(*question);
  for (std::size_t i = 0; i < items.size(); ++i) route += (i == 0 ? "?" : "&") + items[i];
  return route;
}

std::optional<std::string> plan_slot_route(const nlohmann::json& data) {
  auto plan = data.find("planId");
  // A numeric id is written as its JSON text, so 12 gives "/plans/12"; an empty string or another
  // type leads to the list of plans.
  if (plan != data.end() && plan->is_number()) return "/plans/" + plan->dump();
  if (auto text = non_empty_string_member(data, "planId")) return "/plans/" + percent_encode(*text);
  return "/plans";
}

std::optional<std::string> exam_countdown_route(const nlohmann::json& data) {
  // The stage is tested first, so "after" leads to the grades even when a course is given. An
  // absent stage compares unequal.
  if (non_empty_string_member(data, "stage") == "after") return "/grades";
  if (auto course = non_empty_string_member(data, "courseId")) return "/courses/" + percent_encode(*course);
  return "/home";
}

std::optional<std::string> concept_review_route(const nlohmann::json& data) {
  auto module = non_empty_string_member(data, "moduleId");
  if (!module) return "/home";
  std::string route = "/modules/" + percent_encode(*module) + "/quiz";
  if (auto concept_id = non_empty_string_member(data, "conceptId")) route += "?concept=" + percent_encode(*concept_id);
  return route;
}

// These kinds are also the last part of their page's path, so module_route appends them unchanged;
// a kind whose page is called otherwise needs a branch of its own there.
constexpr std::array<std::string_view, 7> kModulePageKinds = {"quiz",     "video",      "games",     "podcast",
                                                              "practice", "flashcards", "assignment"};

// The module pages take the module id as it is, unencoded, and so does the flashcard set.
std::optional<std::string> module_route(const nlohmann::json& data, const std::string& kind) {
  auto module = non_empty_string_member(data, "moduleId");
  if (!module) return std::nullopt;
  std::string base = "/modules/" + *module + "/";
  if (kind == "flashcard_review") {
    auto set = non_empty_string_member(data, "setId");
    // There is no fallback to the module's flashcards page: a review without its set has no route.
    if (!set) return std::nullopt;
    std::string route = base + "flashcards?set=" + *set;
    if (auto card = non_empty_string_member(data, "cardId")) route += "&card=" + percent_encode(*card);
    return route;
  }
  if (std::ranges::find(kModulePageKinds, kind) != kModulePageKinds.end()) return base + kind;
  if (kind == "summary") return base + "general-summary";
  if (kind == "material" || kind == "files_found") return base + "resources";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> notification_id_text(const nlohmann::json& data) {
  // Tested here as well, since callers can reach this function without going through
  // notification_route.
  if (!data.is_object()) return std::nullopt;
  auto id = data.find("notificationId");
  if (id == data.end()) return std::nullopt;
  if (id->is_number()) return id->dump();
  return non_empty_string_member(data, "notificationId");
}

std::optional<std::string> notification_route(const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  auto kind = string_member(data, "kind");
  if (!kind) return std::nullopt;
  const std::string& k = *kind;
  if (k == "circle") return circle_route(data);
  if (k == "daily_question" || k == "winback_d3") return daily_question_route(data, k);
  if (k == "winback_d7" || k == "encouragement") return "/home";
  if (k == "plan_today" || k == "plan_suggestion") {
    auto date = non_empty_string_member(data, "date");
    return date ? "/plans?date=" + percent_encode(*date) : "/plans";
  }
  if (k == "study_plan_slot") return plan_slot_route(data);
  if (k == "weekly_recap") return "/stats";
  if (k == "exam_countdown") return exam_countdown_route(data);
  if (k == "concept_review") return concept_review_route(data);
  if (k == "files_pending") return "/auto-import/found";
  // Must stay last: it takes whatever kind is left, and needs a `moduleId` before it looks at the
  // kind.
  return module_route(data, k);
}

}  // namespace tw::api::notifications
