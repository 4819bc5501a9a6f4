// The planner commands: thin rows over the service's /planner paths. Each reply gets an empty array
// wherever the interface expects a list the service left out or set to null.
#include <span>

#include "api/kit/row.hpp"
#include "api/planner/planner_tables.hpp"
#include "api/planner/reply_arrays.hpp"
#include "core/encoding.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// ---- the lists each reply must hold, in the order they are put in --------------------------------

using Paths = std::span<const std::string_view>;

// These name only lists inside suggestions; the suggestions list itself comes from the group
// placed before this one. "proposal add" stands ahead of the activities of its elements, so the
// outer list is settled first.
constexpr std::string_view kSuggestionArrays[] = {"suggestions * proposal add", "suggestions * proposal move",
                                                  "suggestions * proposal add * activities",
                                                  "suggestions * proposal review options"};
// Leaves out items itself, so it follows kItems or kItemsAndDeleted in the tables below.
constexpr std::string_view kItemArrays[] = {"items * activities", "items * examConfig moduleIds"};
constexpr std::string_view kChangeArrays[] = {"changes", "changes * entries"};
constexpr std::string_view kItems[] = {"items"};
constexpr std::string_view kItemsAndDeleted[] = {"items", "deleted"};

// Holds suggestions as well, because kSuggestionArrays follows it in kRecapPaths.
constexpr std::string_view kRecapLists[] = {"byTopic", "weakest", "suggestions"};
constexpr std::string_view kSuggestionsList[] = {"suggestions"};
constexpr std::string_view kReadinessLists[] = {"exams", "exams * topics", "exams * topics * nextStep activities"};
constexpr std::string_view kTopicsLists[] = {"topics", "topics * nextStep activities"};
constexpr std::string_view kSettingsLists[] = {"restDays", "templates", "templates * steps",
                                               "templates * steps * activities"};
// For a reply that is one item: the same two lists as kItemArrays, but with paths that start at
// the item instead of an items list.
constexpr std::string_view kOneItemLists[] = {"activities", "examConfig moduleIds"};

// Each of these tables is an ordered set of groups and serves as the template argument of
// with_lists. The groups are spans over the arrays above, so names shared by several replies are
// written once.
constexpr Paths kRecapPaths[] = {kRecapLists, kSuggestionArrays};
constexpr Paths kSuggestionPaths[] = {kSuggestionsList, kSuggestionArrays};
constexpr Paths kReadinessPaths[] = {kReadinessLists};
constexpr Paths kTopicPaths[] = {kTopicsLists};
constexpr Paths kSettingsPaths[] = {kSettingsLists};
constexpr Paths kChangePaths[] = {kChangeArrays};
constexpr Paths kItemPaths[] = {kItems, kItemArrays};
constexpr Paths kItemAndDeletedPaths[] = {kItemsAndDeleted, kItemArrays};
// The item listing is given changes too, so this table takes kChangeArrays after the item groups.
constexpr Paths kListItemPaths[] = {kItems, kItemArrays, kChangeArrays};
constexpr Paths kOneItemPaths[] = {kOneItemLists};

// The table is a template argument because the hook is given as the address of a function, which
// carries no data; each table thus gets a function of its own. The reply is changed in place,
// group by group in table order, and then handed on.
template <const auto& Groups>
Result<nlohmann::json> with_lists(const RowArgs&, nlohmann::json reply) {
  for (Paths group : Groups)
    for (auto path : group) planner::ensure_array_at(reply, path);
  return reply;
}

// ---- paths with a date query ---------------------------------------------------------------------

// "?today=" and the encoded date; nothing for no date or an empty one.
std::string today_query(const RowArgs& a) {
  std::string today = a.text("today");
  return today.empty() ? std::string() : "?today=" + percent_encode(today);
}

// Base is a reference parameter, so it needs a named constant with static storage, such as those
// below; a string literal would not compile.
template <const std::string_view& Base>
Result<std::string> with_today(const RowArgs& a) {
  return std::string(Base) + today_query(a);
}

constexpr std::string_view kReadinessPath = "/planner/readiness";
constexpr std::string_view kTopicsPath = "/planner/topics";
constexpr std::string_view kSettingsPath = "/planner/settings";
constexpr std::string_view kResetPath = "/planner/reset";

Result<std::string> recap_path(const RowArgs& a) {
  std::string path = "/planner/recap" + today_query(a);
  std::string week = a.text("weekStart");
  if (!week.empty()) {
    // The separator depends on whether today_query wrote anything: with both dates the query is
    // "?today=D&weekStart=W", with the week alone "?weekStart=W".
    path += path.find('?') == std::string::npos ? "?weekStart=" : "&weekStart=";
    path += percent_encode(week);
  }
  return path;
}

Result<std::string> suggestions_path(const RowArgs& a) {
  std::string query = today_query(a);
  // review=1 goes out with or without a date, giving "?review=1" or "?today=D&review=1".
  return "/planner/suggestions" + query + (query.empty() ? "?" : "&") + "review=1";
}

Result<std::string> list_items_path(const RowArgs& a) {
  // from and to are written even when empty, so the query is already open and today joins with
  // "&"; today_query, which starts a query, does not fit here.
  std::string path = "/planner/items?from=" + percent_encode(a.text("from")) + "&to=" + percent_encode(a.text("to"));
  std::string today = a.text("today");
  if (!today.empty()) path += "&today=" + percent_encode(today);
  return path;
}

// ---- bodies and checks ---------------------------------------------------------------------------

// A duration goes only with a chosen option.
Result<nlohmann::json> accept_body(const RowArgs&, nlohmann::json body) {
  // Works on the body already built from the row's fields; erase does nothing when durationMin is
  // not there.
  if (!body.contains("option")) body.erase("durationMin");
  return body;
}

// item_path reads the id without testing it and depends on this check having passed. An item that
// is not an object, and an id that is missing, not text or empty, all give the same error.
Status item_has_id(const RowArgs& a) {
  const auto& item = a.value("item");
  // For an item that is not an object, end() only fills the variable; the is_object test below
  // decides before id is looked at.
  auto id = item.is_object() ? item.find("id") : item.end();
  if (!item.is_object() || id == item.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    return fail("[invalid_item] missing id");
  return {};
}

Result<std::string> item_path(const RowArgs& a) {
  return "/planner/items/" + percent_encode(a.value("item")["id"].get<std::string>());
}

// ---- the rows ------------------------------------------------------------------------------------

constexpr Row kRecap{.name = "planner_recap", .args = {opt_text("today"), opt_text("weekStart")}, .form = Form::Json,
                     .hooks = {.path = &recap_path, .after = &with_lists<kRecapPaths>}};
constexpr Row kSuggestions{.name = "planner_suggestions", .args = {opt_text("today")}, .form = Form::Json,
                           .hooks = {.path = &suggestions_path, .after = &with_lists<kSuggestionPaths>}};
constexpr Row kReadiness{.name = "planner_readiness", .args = {opt_text("today")}, .form = Form::Json,
                         .hooks = {.path = &with_today<kReadinessPath>, .after = &with_lists<kReadinessPaths>}};
constexpr Row kTopics{.name = "planner_topics", .args = {opt_text("today")}, .form = Form::Json,
                      .hooks = {.path = &with_today<kTopicsPath>, .after = &with_lists<kTopicPaths>}};
// The path is a literal since this row takes no date; kPutSettings adds one through with_today.
constexpr Row kGetSettings{.name = "planner_get_settings", .path = "/planner/settings", .form = Form::Json,
                           .hooks = {.after = &with_lists<kSettingsPaths>}};
constexpr Row kChanges{.name = "planner_changes", .path = "/planner/changes", .form = Form::Json,
                       .hooks = {.after = &with_lists<kChangePaths>}};

// The moves argument leaves as the body member "move". The reply is treated as a list of items,
// not as a suggestion.
constexpr Row kAcceptSuggestion{
    .name = "planner_accept_suggestion", .method = "POST", .path = "/planner/suggestions/{id}/accept",
    .args = {text("id"), opt_value_list("add"), opt_value_list("moves"), opt_text("option"), opt_u32("durationMin")},
    .body = fields(if_non_empty("option"), if_given("durationMin"), if_given("add"), if_given("moves").as("move")),
    .form = Form::Json, .hooks = {.body = &accept_body, .after = &with_lists<kItemPaths>}};
// Like the other SendCheck rows, this one has no after hook, so no lists are filled in.
constexpr Row kDismissSuggestion{.name = "planner_dismiss_suggestion", .method = "POST",
                                 .path = "/planner/suggestions/{id}/dismiss", .args = {text("id")},
                                 .form = Form::SendCheck};
constexpr Row kDismissChange{.name = "planner_dismiss_change", .method = "POST", .path = "/planner/changes/{id}/dismiss",
                             .args = {text("id")}, .form = Form::SendCheck};
// The reply is given a deleted list beside items, as for reset and sync.
constexpr Row kUndoChange{.name = "planner_undo_change", .method = "POST", .path = "/planner/changes/{id}/undo",
                          .args = {text("id")}, .form = Form::Json,
                          .hooks = {.after = &with_lists<kItemAndDeletedPaths>}};
// The settings form the whole body, and the date travels in the query instead of being mixed into
// them.
constexpr Row kPutSettings{.name = "planner_put_settings", .method = "PUT", .args = {any_value("body"), opt_text("today")},
                           .body = whole("body"), .form = Form::Json,
                           .hooks = {.path = &with_today<kSettingsPath>, .after = &with_lists<kSettingsPaths>}};
constexpr Row kReset{.name = "planner_reset", .method = "POST", .args = {opt_text("today")}, .body = empty_object,
                     .form = Form::Json,
                     .hooks = {.path = &with_today<kResetPath>, .after = &with_lists<kItemAndDeletedPaths>}};

constexpr Row kListItems{.name = "planner_list_items", .args = {text("from"), text("to"), opt_text("today")},
                         .form = Form::Json, .hooks = {.path = &list_items_path, .after = &with_lists<kListItemPaths>}};
constexpr Row kReorderItems{.name = "planner_reorder_items", .method = "POST", .path = "/planner/items/reorder",
                            .args = {text("date"), text_list("ids")}, .body = fields(always("date"), always("ids")),
                            .form = Form::Json, .hooks = {.after = &with_lists<kItemPaths>}};
// Both lists are required arguments and both are always sent, so a sync that only deletes still
// carries an empty upserts.
constexpr Row kSyncItems{.name = "planner_sync_items", .method = "POST", .path = "/planner/items/sync",
                         .args = {value_list("upserts"), value_list("deletes")},
                         .body = fields(always("upserts"), always("deletes")), .form = Form::Json,
                         .hooks = {.after = &with_lists<kItemAndDeletedPaths>}};
// The id serves for the path and also stays in the body, which is the whole item. It sits inside
// the item argument and not in an argument of its own, so the path comes from a hook instead of an
// "{id}" pattern as in kDeleteItem.
constexpr Row kPutItem{.name = "planner_put_item", .method = "PUT", .args = {any_value("item")}, .body = whole("item"),
                       .form = Form::Json,
                       .hooks = {.check = &item_has_id, .path = &item_path, .after = &with_lists<kOneItemPaths>}};
constexpr Row kDeleteItem{.name = "planner_delete_item", .method = "DELETE", .path = "/planner/items/{id}",
                          .args = {text("id")}, .form = Form::SendCheck};

// A row becomes a planner command only through its entry here, so a new row needs one. The rows
// are passed as template arguments, which is why they are constants at namespace scope.
constexpr CommandDef kPlannerRows[] = {
    row_command<kRecap>(),           row_command<kSuggestions>(),       row_command<kReadiness>(),
    row_command<kTopics>(),          row_command<kGetSettings>(),       row_command<kChanges>(),
    row_command<kAcceptSuggestion>(), row_command<kDismissSuggestion>(), row_command<kDismissChange>(),
    row_command<kUndoChange>(),      row_command<kPutSettings>(),       row_command<kReset>(),
    row_command<kListItems>(),       row_command<kReorderItems>(),      row_command<kSyncItems>(),
    row_command<kPutItem>(),         row_command<kDeleteItem>(),
};

}  // namespace

std::span<const CommandDef> planner_rows() { return kPlannerRows; }

}  // namespace tw::api
