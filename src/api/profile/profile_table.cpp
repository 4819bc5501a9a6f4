/*
 * Declares the profile, activity, study plan and onboarding commands as constant rows and gathers
 * them in one table for registration. A row holds the request's path, arguments, body and form;
 * names in braces are filled from arguments of the same name. Rows of the cached form also name a
 * key for their stored reply. Where plain data is not enough, a hook computes the body, path or
 * key, and two commands bypass the rows with functions of their own.
 */
#include "api/kit/row.hpp"
#include "api/profile/profile_commands.hpp"
#include "api/profile/profile_hooks.hpp"
#include "api/profile/study_plan_calendar.hpp"
#include "api/profile/time_zone.hpp"
#include "json/json.hpp"

namespace tw::api::profile {
namespace {

// ---- activity -----------------------------------------------------------------------------------

constexpr Row kStudyTime{.name = "activity_study_time", .method = "POST", .path = "/activity/study-time",
                         .args = {i64("seconds")}, .body = fields(always("seconds")), .form = Form::Json};
// The command takes no arguments, yet its POST carries an empty object as the body.
constexpr Row kCheckIn{.name = "activity_check_in", .method = "POST", .path = "/activity/check-in",
                       .body = empty_object, .form = Form::Json};
// The key is fixed, so each good reply takes the place of the one before it.
constexpr Row kStreak{.name = "activity_streak", .path = "/activity/streak", .form = Form::CachedKv,
                      .kv_key = "activity_streak"};
// whole makes the caller's value the body itself: an entry {"kind":"x"} is sent just so, not
// wrapped in an "entry" member.
constexpr Row kRecordActivity{.name = "record_activity", .method = "POST", .path = "/activity",
                              .args = {any_value("entry")}, .body = whole("entry"), .form = Form::Json};
constexpr Row kListActivity{.name = "list_activity", .path = "/activity", .form = Form::Json};
constexpr Row kRecordStudyEvent{.name = "record_study_event", .method = "POST", .path = "/study-events",
                                .args = {any_value("event")}, .body = whole("event"), .form = Form::Json};

// ---- assistant persona --------------------------------------------------------------------------

constexpr Row kSetQuorvik{.name = "set_quorvik", .method = "POST", .path = "/onboarding/quorvik",
                          .args = {text("quorvikId"), text("quorvikName"), text("quorvikIcon")},
                          .body = fields(always("quorvikId"), always("quorvikName"), always("quorvikIcon")),
                          .form = Form::SendCheck};
// Reads from the same path that set_quorvik posts to; only the method differs.
constexpr Row kGetQuorvik{.name = "get_quorvik", .path = "/onboarding/quorvik", .form = Form::Json};

// ---- study plans --------------------------------------------------------------------------------

constexpr Row kListPlans{.name = "list_study_plans", .path = "/study-plans", .form = Form::CachedKv,
                         .kv_key = "study_plans"};
// The id is part of both path and key, so plan 7 is read from /study-plans/7 and kept as
// study_plan_7. A key without the id would let one plan's reply answer for another. The list's
// key, study_plans, cannot collide with these.
constexpr Row kGetPlan{.name = "get_study_plan", .path = "/study-plans/{id}", .args = {i64("id")},
                       .form = Form::CachedKv, .kv_key = "study_plan_{id}"};
// language and startDate are separate arguments that are not sent as such: the body starts as
// input, and plan_with_overrides then writes them into it.
constexpr Row kCreatePlan{.name = "create_study_plan", .method = "POST", .path = "/study-plans",
                          .args = {any_value("input"), opt_text("language"), opt_text("startDate")},
                          .body = whole("input"), .form = Form::Json, .hooks = {.body = plan_with_overrides}};
// Sends the wanted state rather than a flip, so repeating a call asks for the same result. planId
// 4, itemId 9 and done true give POST /study-plans/4/items/9 with {"done":true}; the two ids stay
// out of the body.
constexpr Row kTogglePlanItem{.name = "toggle_study_plan_item", .method = "POST",
                              .path = "/study-plans/{planId}/items/{itemId}",
                              .args = {i64("planId"), i64("itemId"), boolean("done")},
                              .body = fields(always("done")), .form = Form::Json};
// The id appears only in the path, and no body is declared.
constexpr Row kDeletePlan{.name = "delete_study_plan", .method = "DELETE", .path = "/study-plans/{id}",
                          .args = {i64("id")}, .form = Form::SendCheck};
// Not a cached form, unlike the plan reads above: a failed request has no earlier reply to fall
// back on.
constexpr Row kScheduleProgress{.name = "get_schedule_progress", .path = "/courses/schedule-progress",
                                .form = Form::Json};

// ---- profile settings ---------------------------------------------------------------------------

constexpr Row kSetGrading{.name = "set_grading", .method = "PUT", .path = "/me/grading",
                          .args = {opt_text("gradingSystem"), opt_value("gradingScale")},
                          .body = fields(null_when_absent("gradingSystem"), null_when_absent("gradingScale")),
                          .form = Form::SendCheck};
// The language is required here, while create_study_plan takes an optional one that applies to
// that plan's input only.
constexpr Row kSetLanguage{.name = "set_user_language", .method = "PUT", .path = "/me/language",
                           .args = {text("language")}, .body = fields(always("language")), .form = Form::SendCheck};

// ---- leaderboard and progress -------------------------------------------------------------------

// Defined here so the row's compile-time checks can see the key hook is set.
Result<std::string> leaderboard_path(const RowArgs& args) {
  // The query is written out in full, so the caller's metric text never reaches the path and needs
  // no encoding.
  return std::string(is_streak_board(args) ? "/leaderboard?metric=streak" : "/leaderboard");
}
// Must make the same choice as leaderboard_path, which is why both ask is_streak_board. If they
// differed, one board's reply would be stored and later shown as the other's.
std::string leaderboard_key(const RowArgs& args) { return is_streak_board(args) ? "leaderboard_streak" : "leaderboard"; }

// Sends the flag as given, so the same command switches anonymity on and off.
constexpr Row kSetAnonymous{.name = "set_leaderboard_anonymous", .method = "POST", .path = "/leaderboard/anonymous",
                            .args = {boolean("anonymous")}, .body = fields(always("anonymous")), .form = Form::Json};
// Has neither path nor kv_key of its own, since both depend on metric and come from the hooks.
constexpr Row kLeaderboard{.name = "get_leaderboard", .args = {opt_text("metric")}, .form = Form::CachedKv,
                           .hooks = {.path = leaderboard_path, .key = leaderboard_key}};
// Takes no arguments, so a single fixed key is enough.
constexpr Row kProgress{.name = "get_progress", .path = "/progress", .form = Form::CachedKv, .kv_key = "progress"};

// ---- onboarding ---------------------------------------------------------------------------------

constexpr Row kTermDates{.name = "save_term_dates", .method = "POST", .path = "/onboarding/term-dates",
                         .args = {text("termStart"), text("termEnd")},
                         .body = fields(always("termStart"), always("termEnd")), .form = Form::Json};
// The payload is passed through as the whole body, so its members are settled between the caller
// and the service, not here.
constexpr Row kAdvanceTerm{.name = "advance_term", .method = "POST", .path = "/onboarding/term",
                           .args = {any_value("payload")}, .body = whole("payload"), .form = Form::Json};
// source is always sent; detail is optional, and is trimmed and left out when nothing remains.
constexpr Row kHeardFrom{.name = "heard_from_save", .method = "PUT", .path = "/me/heard-from",
                         .args = {text("source"), opt_text("detail")},
                         .body = fields(always("source"), trimmed_or_drop("detail")), .form = Form::Json};
// Declares no body, whereas the check-in above sends an empty object.
constexpr Row kOnboardingComplete{.name = "onboarding_complete", .method = "POST", .path = "/onboarding/complete",
                                  .form = Form::SendCheck};
// The value is wrapped as {"events": ...}, unlike the rows that use whole.
constexpr Row kOnboardingEvents{.name = "onboarding_events", .method = "POST", .path = "/onboarding/events",
                                .args = {any_value("events")}, .body = fields(always("events")),
                                .form = Form::SendCheck};
// Shares its path with onboarding_sync: this one reads the state, the other posts the profile as
// the whole body.
constexpr Row kOnboardingPull{.name = "onboarding_pull", .path = "/onboarding/sync", .form = Form::Json};
constexpr Row kOnboardingSync{.name = "onboarding_sync", .method = "POST", .path = "/onboarding/sync",
                              .args = {any_value("profile")}, .body = whole("profile"), .form = Form::Json};

// A row has no effect until it is listed here. The two entries written out by hand need more than
// one request or a local check around it, so they point to their own functions.
constexpr CommandDef kProfileCommands[] = {
    row_command<kStudyTime>(),
    row_command<kCheckIn>(),
    row_command<kStreak>(),
    row_command<kRecordActivity>(),
    row_command<kListActivity>(),
    row_command<kRecordStudyEvent>(),
    row_command<kSetQuorvik>(),
    row_command<kGetQuorvik>(),
    row_command<kListPlans>(),
    row_command<kGetPlan>(),
    row_command<kCreatePlan>(),
    row_command<kTogglePlanItem>(),
    row_command<kDeletePlan>(),
    row_command<kScheduleProgress>(),
    {"study_plan_calendar", Mode::Async, &study_plan_calendar},
    row_command<kSetGrading>(),
    {"set_user_timezone", Mode::Async, &set_user_timezone},
    row_command<kSetLanguage>(),
    row_command<kSetAnonymous>(),
    row_command<kLeaderboard>(),
    row_command<kProgress>(),
    row_command<kTermDates>(),
    row_command<kAdvanceTerm>(),
    row_command<kHeardFrom>(),
    row_command<kOnboardingComplete>(),
    row_command<kOnboardingEvents>(),
    row_command<kOnboardingPull>(),
    row_command<kOnboardingSync>(),
};
// Stops the build when an entry is added or lost without this count being changed too.
static_assert(std::size(kProfileCommands) == 28);

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const CommandDef> profile_commands() { return kProfileCommands; }

}  // namespace tw::api::profile
