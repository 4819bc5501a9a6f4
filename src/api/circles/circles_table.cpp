// Every circle command as a row of the service command kit. Ids in paths are percent-encoded one by
// one; a row without a body sends none at all (not {} and not null).

#include "api/circles/circle_hooks.hpp"
#include "api/circles/circles_commands.hpp"
#include "json/json.hpp"

namespace tw::api::circles {
namespace {

// ---- circles ------------------------------------------------------------------------------------

constexpr Row kList{.name = "circles_list", .path = "/circles"};
// `timezone` goes in with always() because utc_when_no_timezone looks for an empty string in the
// finished body and replaces it with "UTC". If the rule left an empty one out, the hook would find
// no key, and its body["timezone"] lookup would add a null instead of "UTC".
constexpr Row kCreate{
    .name = "circles_create", .method = "POST", .path = "/circles",
    .args = {text("clientId"), text("name"), text("courseLabel"), opt_text("courseCode"), opt_text("courseId"),
             opt_i64("targetSize"), text("timezone")},
    .body = fields(always("clientId"), trimmed("name"), always("courseLabel"), if_non_empty("courseCode"),
                   if_non_empty("courseId"), if_given("targetSize"), always("timezone")),
    .hooks = {.body = utc_when_no_timezone}};
// The placeholder in the path and the argument share the name circleId, so a rename has to change
// both.
constexpr Row kGet{.name = "circles_get", .path = "/circles/{circleId}", .args = {text("circleId")}};
// The caller hands over a whole `patch` object, and the second string names the six fields,
// separated by spaces, that may go from it into the body. A new editable field has to be added to
// that list.
constexpr Row kUpdate{
    .name = "circles_update", .method = "PATCH", .path = "/circles/{circleId}",
    .args = {text("circleId"), any_value("patch")},
    .body = allowed("patch", "name timezone experimentOn weeklyOpenDow weeklyOpenMin sponsorMemberId")};
// ValueThenNull is set on the rows that delete, remove, leave, nudge, report or hide; the rows
// that read data keep the default form.
constexpr Row kDelete{.name = "circles_delete", .method = "DELETE", .path = "/circles/{circleId}",
                      .args = {text("circleId")}, .form = Form::ValueThenNull};

// ---- library ------------------------------------------------------------------------------------

constexpr Row kLibraryAdd{.name = "circles_library_add", .method = "POST", .path = "/circles/{circleId}/library",
                          .args = {text("circleId"), text("clientId"), text("kind"), text("refId")},
                          .words = {"kind", "document quiz_set flashcard_set", "unknown library kind: {}"},
                          .body = fields(always("clientId"), always("kind"), always("refId"))};
// The two ids are encoded separately, so a slash inside one cannot add a path segment: circleId
// "a/b" with itemId "7" gives /circles/a%2Fb/library/7.
constexpr Row kLibraryRemove{.name = "circles_library_remove", .method = "DELETE",
                             .path = "/circles/{circleId}/library/{itemId}", .args = {text("circleId"), text("itemId")},
                             .form = Form::ValueThenNull};
constexpr Row kLibraryOpen{.name = "circles_library_open", .path = "/circles/{circleId}/library/{itemId}/open",
                           .args = {text("circleId"), text("itemId")}};
// An empty `moduleId` is treated like one that was not given: neither reaches the service.
constexpr Row kLibrarySave{.name = "circles_library_save", .method = "POST",
                           .path = "/circles/{circleId}/library/{itemId}/save",
                           .args = {text("circleId"), text("itemId"), opt_text("moduleId")},
                           .body = fields(if_non_empty("moduleId"))};

// ---- membership and invites ---------------------------------------------------------------------

constexpr Row kCreateInvite{.name = "circles_create_invite", .method = "POST", .path = "/circles/{circleId}/invites",
                            .args = {text("circleId"), opt_i64("maxUses"), opt_i64("ttlDays")},
                            .body = fields(if_given("maxUses"), if_given("ttlDays"))};
// Shown before joining, so it goes without the user's token and a 401 never ends the session.
constexpr Row kInvitePreview{.name = "circles_invite_preview", .path = "/circles/invites/{code}",
                             .args = {text("code")}, .auth = false};
// The invite code travels in the body here, while kInvitePreview puts it into the path. Joining
// also keeps the default `auth`, which the preview switches off, because the service has to know
// who is joining.
constexpr Row kJoin{.name = "circles_join", .method = "POST", .path = "/circles/join",
                    .args = {text("code"), opt_text("courseId")},
                    .body = fields(always("code"), if_non_empty("courseId"))};
// The path names only the circle and there is no body, so the member who leaves can only be known
// from the user's own session. Removing somebody else goes through kRemoveMember, which takes a
// member id.
constexpr Row kLeave{.name = "circles_leave", .method = "POST", .path = "/circles/{circleId}/leave",
                     .args = {text("circleId")}, .form = Form::ValueThenNull};
constexpr Row kRemoveMember{.name = "circles_remove_member", .method = "DELETE",
                            .path = "/circles/{circleId}/members/{memberId}",
                            .args = {text("circleId"), text("memberId")}, .form = Form::ValueThenNull};
// `courseId` is tested with if_given, so an empty string is still sent. In kJoin the same argument
// uses if_non_empty and an empty string is dropped. Swapping the rule here would take away the
// caller's way to send an empty course id.
constexpr Row kUpdateMe{.name = "circles_update_me", .method = "PATCH", .path = "/circles/{circleId}/me",
                        .args = {text("circleId"), opt_text("courseId"), opt_text("displayName")},
                        .body = fields(if_given("courseId"), trimmed("displayName"))};

// ---- follow-ups, goals and practice -------------------------------------------------------------

constexpr Row kFollowups{.name = "circles_followups", .path = "/circles/followups?due={dueOnly}",
                         .args = {boolean("dueOnly")}};
// Both answer fields are optional, and each is sent when it was given, whatever its value: a
// `choiceIndex` of 0 is the first choice of a zero-based list and must not be mistaken for a
// missing one.
constexpr Row kFollowupAnswer{
    .name = "circles_followup_answer", .method = "POST", .path = "/circles/followups/{followupId}/answer",
    .args = {text("followupId"), text("clientId"), opt_i64("choiceIndex"), opt_text("typedAnswer")},
    .body = fields(always("clientId"), if_given("choiceIndex"), if_given("typedAnswer"))};
// There is no path template because `weeks` needs a default and a range, which goals_path applies:
// 0 becomes weeks=1, 100 becomes weeks=52, and a missing value becomes weeks=8.
constexpr Row kGoals{.name = "circles_goals", .args = {text("circleId"), opt_i64("weeks")},
                     .hooks = {.path = goals_path}};
// Practice belongs to a course and not to a circle, so the path has no circle id and the course
// goes in the body. An empty `moduleIds` list is left out, so the service sees no key rather than
// [].
constexpr Row kPracticeStart{.name = "circles_practice_start", .method = "POST", .path = "/circles/practice",
                             .args = {text("courseId"), opt_text_list("moduleIds")},
                             .body = fields(always("courseId"), if_non_empty("moduleIds"))};
// Same path as kPracticeStart; only the method tells listing from starting.
constexpr Row kPracticeList{.name = "circles_practice_list", .path = "/circles/practice"};

// ---- sessions -----------------------------------------------------------------------------------

constexpr Row kSessionStart{.name = "circles_session_start", .method = "POST", .path = "/circles/{circleId}/sessions",
                            .args = {text("circleId"), text("kind")},
                            .words = {"kind", "exam_review manual", "unknown session kind: {}"},
                            .body = fields(always("kind"))};
// Shares its path with kSessionStart, which differs by its POST method and its `kind` body.
constexpr Row kSessions{.name = "circles_sessions", .path = "/circles/{circleId}/sessions", .args = {text("circleId")}};
// From here to kItemStep each row addresses a session by circle id and session id together, so a
// caller has to keep the pair.
constexpr Row kSessionGet{.name = "circles_session_get", .path = "/circles/{circleId}/sessions/{sessionId}",
                          .args = {text("circleId"), text("sessionId")}};
// The path says everything the service needs, so there is no body rule and the POST goes out
// without a body.
constexpr Row kLock{.name = "circles_lock", .method = "POST", .path = "/circles/{circleId}/sessions/{sessionId}/lock",
                    .args = {text("circleId"), text("sessionId")}};
// Shaped like kLock, with no body either, but its reply is handled by ValueThenNull instead of the
// default form.
constexpr Row kNudge{.name = "circles_nudge", .method = "POST", .path = "/circles/{circleId}/sessions/{sessionId}/nudge",
                     .args = {text("circleId"), text("sessionId")}, .form = Form::ValueThenNull};
constexpr Row kMap{.name = "circles_map", .path = "/circles/{circleId}/sessions/{sessionId}/map",
                   .args = {text("circleId"), text("sessionId")}};
constexpr Row kSummary{.name = "circles_summary", .path = "/circles/{circleId}/sessions/{sessionId}/summary",
                       .args = {text("circleId"), text("sessionId")}};

// ---- answers and item steps ---------------------------------------------------------------------

constexpr Row kAnswer{
    .name = "circles_answer", .method = "POST", .path = "/circles/{circleId}/sessions/{sessionId}/answers",
    .args = {text("circleId"), text("sessionId"), text("clientId"), text("questionId"), text("phase"),
             opt_i64("choiceIndex"), opt_text("typedAnswer"), opt_i64("confidence"), opt_i64("latencyMs"),
             text("answeredAt")},
    .words = {"phase", "pre revote transfer", "unknown answer phase: {}"},
    .body = fields(always("clientId"), always("questionId"), always("phase"), if_given("choiceIndex"),
                   if_given("typedAnswer"), if_given("confidence"), if_given("latencyMs"), always("answeredAt"))};
// Reads one item; kItemStep posts to the same path with the action added. For question "q7" the
// read goes to .../items/q7 and a why-check to .../items/q7/whycheck.
constexpr Row kItem{.name = "circles_item", .path = "/circles/{circleId}/sessions/{sessionId}/items/{questionId}",
                    .args = {text("circleId"), text("sessionId"), text("questionId")}};
// The action is one of the set's words, so it goes into the path as it is.
constexpr Row kItemStep{
    .name = "circles_item_step", .method = "POST",
    .path = "/circles/{circleId}/sessions/{sessionId}/items/{questionId}/{action}",
    .args = {text("circleId"), text("sessionId"), text("questionId"), text("action"), opt_text("clientId"),
             opt_text("body"), opt_text("reply")},
    .words = {"action", "whycheck rationale prompt-reply hint-seen rationales-read seen-explanation",
              "unknown item step: {}"},
    .hooks = {.body = item_step_body}};

// ---- reports and hiding -------------------------------------------------------------------------

constexpr Row kReport{.name = "circles_report", .method = "POST", .path = "/circles/{circleId}/reports",
                      .args = {text("circleId"), text("targetKind"), text("targetId"), text("reason")},
                      .words = {"targetKind", "rationale message member", "unknown report target: {}"},
                      .body = fields(always("targetKind"), always("targetId"), trimmed("reason")),
                      .form = Form::ValueThenNull};
// The word set is shorter than the one in kReport: a member can be reported but not hidden, so a
// `targetKind` of "member" is refused here with the unknown hide target text. There is no `reason`
// either.
constexpr Row kHide{.name = "circles_hide", .method = "POST", .path = "/circles/{circleId}/hide",
                    .args = {text("circleId"), text("targetKind"), text("targetId")},
                    .words = {"targetKind", "rationale message", "unknown hide target: {}"},
                    .body = fields(always("targetKind"), always("targetId")), .form = Form::ValueThenNull};

// ---- messages and chat --------------------------------------------------------------------------

constexpr Row kMessages{.name = "circles_messages", .args = {text("circleId"), opt_text("before"), opt_i64("limit")},
                        .hooks = {.path = messages_path}};
// `body` is a field inside the JSON request body, not the body itself: the text " hi " from client
// "c1" is sent as {"clientId":"c1","body":"hi"}.
constexpr Row kMessageSend{.name = "circles_message_send", .method = "POST", .path = "/circles/{circleId}/messages",
                           .args = {text("circleId"), text("clientId"), text("body")},
                           .body = fields(always("clientId"), trimmed("body"))};
// `streamId` appears in neither the path nor the body: the service is not told of it.
// handle_circle_chat_event puts the stream's id into each event it emits, which lets a listener
// match events to its own request. The address of kCircleChatStream can stand in a constexpr row
// because that object has static storage.
constexpr Row kChatStream{.name = "circles_chat_stream", .method = "POST", .path = "/circles/{circleId}/chat/stream",
                          .args = {text("streamId"), text("circleId"), text("clientId"), text("body")},
                          .body = fields(always("clientId"), trimmed("body")), .form = Form::Stream,
                          .stream = &kCircleChatStream};

// Each row is passed as a template argument, which is why the rows have to be constexpr. Declaring
// a row above does not make it a command; it also needs an entry here.
constexpr CommandDef kCirclesCommands[] = {
    row_command<kList>(),          row_command<kCreate>(),        row_command<kGet>(),
    row_command<kUpdate>(),        row_command<kDelete>(),        row_command<kLibraryAdd>(),
    row_command<kLibraryRemove>(), row_command<kLibraryOpen>(),   row_command<kLibrarySave>(),
    row_command<kCreateInvite>(),  row_command<kInvitePreview>(), row_command<kJoin>(),
    row_command<kLeave>(),         row_command<kRemoveMember>(),  row_command<kUpdateMe>(),
    row_command<kFollowups>(),     row_command<kFollowupAnswer>(), row_command<kGoals>(),
    row_command<kPracticeStart>(), row_command<kPracticeList>(),  row_command<kSessionStart>(),
    row_command<kSessions>(),      row_command<kSessionGet>(),    row_command<kLock>(),
    row_command<kNudge>(),         row_command<kMap>(),           row_command<kSummary>(),
    row_command<kAnswer>(),        row_command<kItem>(),          row_command<kItemStep>(),
    row_command<kReport>(),        row_command<kHide>(),          row_command<kMessages>(),
    row_command<kMessageSend>(),   row_command<kChatStream>(),
};

}  // namespace

// The span points at a constexpr array with static storage, so it stays valid for the whole run
// and nobody has to copy or free it.
std::span<const CommandDef> circles_commands() { return kCirclesCommands; }

}  // namespace tw::api::circles
