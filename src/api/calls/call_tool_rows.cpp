// call_start and the tools a voice lesson calls: thin rows under /modules/{moduleId}/call/.

#include "api/calls/call_secret.hpp"
#include "api/calls/calls_tables.hpp"
#include "api/kit/row.hpp"
#include "json/json.hpp"

namespace tw::api::calls {
namespace {

// Ten minutes, for call_start alone; the other rows set no timeout of their own.
constexpr std::uint32_t kCallStartSeconds = 600;

// A string `clientSecret` leaves the reply and is kept for the SDP exchange; any other stays.
Result<nlohmann::json> keep_client_secret(const RowArgs&, nlohmann::json reply) {
  if (!reply.is_object()) return reply;
  auto secret = reply.find("clientSecret");
  // Returning here leaves the stored secret as it was, so one kept from an earlier call stays
  // until it is replaced.
  if (secret == reply.end() || !secret->is_string()) return reply;
  // Copied out before the erase, which destroys the string and invalidates the iterator.
  store_call_secret(secret->get<std::string>());
  reply.erase(secret);
  return reply;
}

// `seconds`, then every member of an object `tokens` set over it.
Result<nlohmann::json> overlay_usage_tokens(const RowArgs& args, nlohmann::json body) {
  const auto& tokens = args.value("tokens");
  // With seconds 42, tokens {"input": 10} gives {"seconds": 42, "input": 10}, while a "seconds"
  // member inside tokens would replace the 42. Tokens that are not an object leave the body as it
  // is.
  if (tokens.is_object())
    for (auto it = tokens.begin(); it != tokens.end(); ++it) body[it.key()] = it.value();
  return body;
}

// The after hook takes the client secret out of the reply; without it the secret would go back to
// the caller with the rest. The two optional texts follow different body rules, so keep their
// wrappers apart when editing.
constexpr Row kCallStart{.name = "call_start", .method = "POST", .path = "/modules/{moduleId}/call/start",
                         .args = {text("moduleId"), text_list("resourceDocumentIds"), opt_text("lessonPlanId"),
                                  opt_text("language")},
                         .body = fields(if_non_empty("language"), empty_when_absent("lessonPlanId"),
                                        always("resourceDocumentIds")),
                         .form = Form::Json, .timeout_s = kCallStartSeconds, .hooks = {.after = keep_client_secret}};
// The module id belongs to the path's placeholder and is not listed among the body fields; the
// rows below do the same.
constexpr Row kCallCompleteTopic{.name = "call_complete_topic", .method = "POST", .path = "/modules/{moduleId}/call/topic",
                                 .args = {text("moduleId"), text("lessonPlanId"), u32("topic")},
                                 .body = fields(always("lessonPlanId"), always("topic")), .form = Form::Json};
// Tokens is declared as an argument but left out of the body fields, because the body hook merges
// its members in at the top level. Listing it there as well would also send it under its own name.
// This is the one row here that uses SendCheck instead of Json.
constexpr Row kCallReportUsage{.name = "call_report_usage", .method = "POST", .path = "/modules/{moduleId}/call/usage",
                               .args = {text("moduleId"), u32("seconds"), opt_value("tokens")},
                               .body = fields(always("seconds")), .form = Form::SendCheck,
                               .hooks = {.body = overlay_usage_tokens}};
// Language follows the same body rule as in call_start, but this row takes no lesson plan.
constexpr Row kCallFigure{.name = "call_figure", .method = "POST", .path = "/modules/{moduleId}/call/figure",
                          .args = {text("moduleId"), text("description"), text_list("resourceDocumentIds"),
                                   opt_text("language")},
                          .body = fields(always("description"), if_non_empty("language"), always("resourceDocumentIds")),
                          .form = Form::Json};
// The outer text declares the argument's type, the quoted one is its name in both the call and the
// body.
constexpr Row kCallWrite{.name = "call_write", .method = "POST", .path = "/modules/{moduleId}/call/write",
                         .args = {text("moduleId"), text("text")}, .body = fields(always("text")), .form = Form::Json};
// `args` is text the service receives as one JSON string, never parsed here.
constexpr Row kCallDraw{.name = "call_draw", .method = "POST", .path = "/modules/{moduleId}/call/draw",
                        .args = {text("moduleId"), text("kind"), text("args")},
                        .body = fields(always("args"), always("kind")), .form = Form::Json};
// The search words travel in the JSON body, not in the URL, so they need no percent-encoding here.
constexpr Row kCallSearch{.name = "call_search", .method = "POST", .path = "/modules/{moduleId}/call/search",
                          .args = {text("moduleId"), text("query"), text_list("resourceDocumentIds")},
                          .body = fields(always("query"), always("resourceDocumentIds")), .form = Form::Json};

// Rows are passed as template arguments, so they must be compile-time constants. A new row also
// needs an entry here, or this table does not offer it as a command.
constexpr CommandDef kCallToolRows[] = {
    row_command<kCallStart>(), row_command<kCallCompleteTopic>(), row_command<kCallReportUsage>(),
    row_command<kCallFigure>(), row_command<kCallWrite>(),        row_command<kCallDraw>(),
    row_command<kCallSearch>(),
};

}  // namespace

// The span refers to a static array, so it stays valid for the whole run.
std::span<const CommandDef> call_tool_rows() { return kCallToolRows; }

}  // namespace tw::api::calls
