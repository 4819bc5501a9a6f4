/*
 * Builds the paths and request bodies of circle rows whose arguments need clamping, defaults or a
 * choice by action. The functions share no state and have no call order: each works only on what
 * it is passed. The one failure raised here is "empty body", which stops an item step without
 * text.
 */
#include "api/circles/circle_hooks.hpp"

#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"

namespace tw::api::circles {
namespace {

std::string circle_path(const RowArgs& args) { return "/circles/" + percent_encode(args.text("circleId")); }

std::string trimmed_text(const RowArgs& args, std::string_view key) {
  return std::string(trim_white_space(args.text(key)));
}

}  // namespace

Result<std::string> goals_path(const RowArgs& args) {
  return circle_path(args) + "/goals?weeks=" + std::to_string(args.clamped("weeks", 1, 52, 8));
}

Result<std::string> messages_path(const RowArgs& args) {
  std::string path = circle_path(args) + "/messages?limit=" + std::to_string(args.clamped("limit", 1, 200, 50));
  if (std::string before = args.text("before"); !before.empty()) path += "&before=" + percent_encode(before);
  return path;
}

Result<nlohmann::json> utc_when_no_timezone(const RowArgs&, nlohmann::json body) {
  // A missing key is inserted as null by operator[] and stays null; only an empty string becomes
  // "UTC".
  if (auto& timezone = body["timezone"]; timezone.is_string() && timezone.get_ref<const std::string&>().empty())
    timezone = "UTC";
  return body;
}

Result<nlohmann::json> item_step_body(const RowArgs& args, nlohmann::json) {
  std::string action = args.text("action");
  if (action == "whycheck" || action == "rationale") {
    std::string text = trimmed_text(args, "body");
    // The text is already trimmed, so a body of spaces fails here as well.
    if (text.empty()) return fail("empty body");
    return nlohmann::json{{"clientId", args.text("clientId")}, {"body", std::move(text)}};
  }
  if (action == "prompt-reply") return nlohmann::json{{"reply", trimmed_text(args, "reply")}};
  return nlohmann::json::object();
}

}  // namespace tw::api::circles
