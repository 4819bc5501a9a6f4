/*
 * Describes the notification commands as constant rows, each giving a path, its arguments and the
 * fields of its body, and gathers them in one command table. Most rows become commands directly
 * through row_command; hooks add what a row cannot state, such as a narrower range or a fixed
 * body. Tracking has a function of its own around its row, and the permission and poll commands
 * are plain functions from elsewhere. A new row is reachable only once it is listed in the table
 * at the end.
 */
#include "api/kit/row.hpp"
#include "api/notifications/notifications_commands.hpp"
#include "api/notifications/permission_commands.hpp"
#include "json/json.hpp"

namespace tw::api::notifications {
namespace {

// ---- daily question -----------------------------------------------------------------------------

// The argument reader takes any u8; only three answers exist.
Status check_choice(const RowArgs& args) {
  // Values from 3 to 255 are refused here; a lower bound needs no test, as the argument is
  // unsigned.
  if (args.integer("choice") > 2) return fail("choice must be 0, 1 or 2");
  return {};
}

constexpr Row kQuestionToday{.name = "daily_question_today", .path = "/daily-question/today", .form = Form::Json};
// The name in braces must match the argument's name, as that is how the path finds its value.
constexpr Row kQuestionGet{.name = "daily_question_get", .path = "/daily-question/{id}", .args = {text("id")},
                           .form = Form::Json};
// `id` belongs to the path alone and is left out of the body, which carries only `choice`.
constexpr Row kQuestionAnswer{.name = "daily_question_answer", .method = "POST", .path = "/daily-question/{id}/answer",
                              .args = {text("id"), u8("choice")}, .body = fields(always("choice")),
                              .form = Form::Json, .hooks = {.check = check_choice}};

// ---- preferences --------------------------------------------------------------------------------

constexpr Row kCategories{.name = "notifications_categories_get", .path = "/notifications/categories",
                          .form = Form::Json};
// Shares its path with the row that reads the categories; the method tells the two apart. One call
// switches one category, named by `key`.
constexpr Row kCategorySet{.name = "notifications_category_set", .method = "PUT", .path = "/notifications/categories",
                           .args = {text("key"), boolean("enabled")}, .body = fields(always("key"), always("enabled")),
                           .form = Form::SendCheck};
constexpr Row kEmailCategories{.name = "notifications_email_categories_get",
                               .path = "/notifications/email-categories", .form = Form::Json};
// Has the same arguments and body as notifications_category_set, so the path alone decides whether
// a push or an e-mail category changes.
constexpr Row kEmailCategorySet{.name = "notifications_email_category_set", .method = "PUT",
                                .path = "/notifications/email-categories", .args = {text("key"), boolean("enabled")},
                                .body = fields(always("key"), always("enabled")), .form = Form::SendCheck};
// Takes no key: this is the one switch under the preferences path, apart from those of the single
// categories.
constexpr Row kSetEnabled{.name = "notifications_set_enabled", .method = "PUT", .path = "/notifications/preferences",
                          .args = {boolean("enabled")}, .body = fields(always("enabled")), .form = Form::SendCheck};

// ---- notification centre ------------------------------------------------------------------------

constexpr Row kInbox{.name = "notifications_inbox", .path = "/notifications/inbox", .form = Form::Json};
// An empty `ids` is not turned into "all" here; marking everything read has its own row, with a
// different body.
constexpr Row kMarkRead{.name = "notifications_mark_read", .method = "POST", .path = "/notifications/read",
                        .args = {i64_list("ids")}, .body = fields(always("ids")), .form = Form::SendCheck};
constexpr Row kDelete{.name = "notifications_delete", .method = "POST", .path = "/notifications/delete",
                      .args = {i64_list("ids")}, .body = fields(always("ids")), .form = Form::SendCheck};

// The by-id and the all forms share a path; the body alone tells them apart.
Result<nlohmann::json> all_body(const RowArgs&, nlohmann::json) { return nlohmann::json{{"all", true}}; }

// Has neither arguments nor body fields, as the hook ignores the body it is given and answers
// {"all": true}.
constexpr Row kMarkAllRead{.name = "notifications_mark_all_read", .method = "POST", .path = "/notifications/read",
                           .form = Form::SendCheck, .hooks = {.body = all_body}};
// Differs from the row that deletes by id only in its body, so losing the hook would lose the one
// thing that asks for everything to be deleted.
constexpr Row kDeleteAll{.name = "notifications_delete_all", .method = "POST", .path = "/notifications/delete",
                         .form = Form::SendCheck, .hooks = {.body = all_body}};

// One tracking call carries at most this many events; the rest are dropped.
constexpr std::size_t kMaxTrackedEvents = 50;

// `events` refers into `body`, so the cut shows in what is returned. Of 60 events, those at index
// 0 to 49 stay in their order and the last 10 go; a list of 50 or fewer is left as it is.
Result<nlohmann::json> first_tracked_events(const RowArgs&, nlohmann::json body) {
  auto& events = body["events"];
  if (events.size() > kMaxTrackedEvents) events.erase(events.begin() + kMaxTrackedEvents, events.end());
  return body;
}

constexpr Row kTrack{.name = "notifications_track", .method = "POST", .path = "/notifications/track",
                     .args = {value_list("events")}, .body = fields(always("events")), .form = Form::SendCheck,
                     .hooks = {.body = first_tracked_events}};

// An empty tracking call costs nothing: no request at all.
Result<nlohmann::json> track_events(const Args& args) {
  // The arguments are read here only to look at the list; run_row gets the original ones and works
  // from the row again. Reading first also means that malformed arguments answer an error, not the
  // quiet success of an empty list.
  auto values = read_row_args(kTrack, args);
  if (!values) return fail(std::move(values.error()));
  // The caller gets a JSON null, which is a success and not an error.
  if ((*values)["events"].empty()) return nlohmann::json();
  return run_row(kTrack, args);
}

// ---- reminders ----------------------------------------------------------------------------------

constexpr Row kScheduleReminder{
    .name = "notifications_schedule_reminder", .method = "POST", .path = "/notifications/schedule",
    .args = {i64("deliverInSeconds"), text("title"), text("body"), opt_value("data"), text("dedupKey")},
    .body = fields(always("deliverInSeconds"), always("title"), always("body"), null_when_absent("data"),
                   always("dedupKey")),
    .form = Form::SendCheck};
// Names the reminder by the `dedupKey` it was scheduled with, so a caller that wants to cancel has
// to keep that key.
constexpr Row kCancelReminder{.name = "notifications_cancel_reminder", .method = "POST",
                              .path = "/notifications/schedule/cancel", .args = {text("dedupKey")},
                              .body = fields(always("dedupKey")), .form = Form::SendCheck};

// ---- topics -------------------------------------------------------------------------------------

constexpr Row kTopics{.name = "notifications_topics", .path = "/notifications/topics", .form = Form::Json};
// The topics travel in the body here, whereas unsubscribing puts them in the query of the same
// path.
constexpr Row kSubscribe{.name = "notifications_subscribe", .method = "POST", .path = "/notifications/topics",
                         .args = {text_list("topics")}, .body = fields(always("topics")), .form = Form::SendCheck};
// The list is joined with "," and encoded whole, so the comma goes out as %2C.
constexpr Row kUnsubscribe{.name = "notifications_unsubscribe", .method = "DELETE",
                           .path = "/notifications/topics?topics={topics}", .args = {text_list("topics")},
                           .form = Form::SendCheck};

// The rows are template arguments of row_command, so they have to stay constants at namespace
// scope. kTrack is entered by hand with track_events: through row_command it would skip the test
// for an empty list and send a request for nothing.
constexpr CommandDef kNotificationsCommands[] = {
    row_command<kQuestionToday>(),
    row_command<kQuestionGet>(),
    row_command<kQuestionAnswer>(),
    row_command<kCategories>(),
    row_command<kCategorySet>(),
    row_command<kEmailCategories>(),
    row_command<kEmailCategorySet>(),
    row_command<kSetEnabled>(),
    row_command<kInbox>(),
    row_command<kMarkRead>(),
    row_command<kMarkAllRead>(),
    row_command<kDelete>(),
    row_command<kDeleteAll>(),
    {kTrack.name, Mode::Async, &track_events},
    row_command<kScheduleReminder>(),
    row_command<kCancelReminder>(),
    row_command<kTopics>(),
    row_command<kSubscribe>(),
    row_command<kUnsubscribe>(),
    {"notifications_permission", Mode::Async, &notifications_permission},
    {"notifications_request_permission", Mode::Async, &notifications_request_permission},
    {"notifications_poll_now", Mode::Async, &notifications_poll_now},
};

}  // namespace

// The span views a constant array that lives as long as the process, so callers may keep it.
std::span<const CommandDef> notifications_commands() { return kNotificationsCommands; }

}  // namespace tw::api::notifications
