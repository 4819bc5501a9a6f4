#pragma once
// The steps of the circle rows that the kit's templates and field rules do not cover.
#include <nlohmann/json_fwd.hpp>

#include <string>

#include "api/kit/row.hpp"
#include "net/event_stream.hpp"

namespace tw::api::circles {

// "/circles/{circleId}/goals?weeks=N": N is `weeks` clamped to 1..52, 8 when not given.
Result<std::string> goals_path(const RowArgs& args);
// "/circles/{circleId}/messages?limit=N[&before=B]": N is `limit` clamped to 1..200, 50 when not
// given; `before` only when given and not empty.
Result<std::string> messages_path(const RowArgs& args);

// A new circle without a time zone is in UTC.
Result<nlohmann::json> utc_when_no_timezone(const RowArgs& args, nlohmann::json body);
// The body of an item step, chosen by its action; "empty body" for a why-check or rationale with
// nothing in it.
Result<nlohmann::json> item_step_body(const RowArgs& args, nlohmann::json body);

// The circle chat's records: "token", "done" and "error" become circle-chat-* events.
void handle_circle_chat_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record);

inline constexpr net::StreamKind kCircleChatStream{"circle-chat-error", &handle_circle_chat_event,
                                                   net::RefusalText::Structured, &net::common_failure_payload,
                                                   &net::common_cut_off_payload};

}  // namespace tw::api::circles
