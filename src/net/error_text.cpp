/*
 * Reads the JSON body of a refused answer and turns it, with the status, into one line of text.
 * Every body passes through error_object first, so one that is not a JSON object holding an
 * "error" object still yields a text made from the status alone. check_api_response builds the
 * readable form, and api_error_text wraps the same facts as JSON, borrowing the readable form when
 * the error has no message. Nothing is kept between calls: each helper parses the body afresh.
 */
#include "net/error_text.hpp"

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"

namespace tw::net {

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

namespace {

// The `error` object of a service error body, if the body is one.
std::optional<nlohmann::json> error_object(std::string_view body) {
  auto parsed = json::parse(trim_white_space(body));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("error");
  if (it == parsed->end() || !it->is_object()) return std::nullopt;
  // Moved out of the local document, so large details are not copied.
  return std::move(*it);
}

// The error's message, trimmed, when it is a text that is not blank.
std::optional<std::string> present_message(const std::optional<nlohmann::json>& error) {
  if (!error) return std::nullopt;
  auto it = error->find("message");
  if (it == error->end() || !it->is_string()) return std::nullopt;
  auto trimmed = trim_white_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The ranges are ASCII only and independent of locale. "not_found" passes; "not-found" and an
// empty code do not, so no odd or empty bracket is shown.
bool is_plain_identifier(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string compact(const nlohmann::json& value) {
  // Indent -1 keeps the text on one line; the replace handler substitutes invalid UTF-8, where the
  // default one would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> api_error_code(std::string_view body) {
  auto error = error_object(body);
  if (!error) return std::nullopt;
  auto it = error->find("code");
  if (it == error->end() || !it->is_string()) return std::nullopt;
  return std::string(trim_white_space(it->get_ref<const std::string&>()));
}

Result<std::string> check_api_response(std::uint16_t status, std::string_view body) {
  if (is_success(status)) return std::string(body);
  auto error = error_object(body);
  auto message = present_message(error);
  auto code = api_error_code(body);

  // Comes before the ordinary text because its details must stay decodable. Missing details give
  // "duplicate_document:{}".
  if (error) {
    auto raw = error->find("code");
    if (raw != error->end() && raw->is_string() && raw->get_ref<const std::string&>() == "duplicate_document") {
      auto details = error->find("details");
      return fail("duplicate_document:" + compact(details != error->end() ? *details : nlohmann::json::object()));
    }
  }

  // Status 404 with code "not_found" and message "No study" gives "[not_found] No study (404)";
  // without either, "request failed (404)".
  std::string prefix = code && is_plain_identifier(*code) ? "[" + *code + "] " : "";
  if (message) return fail(fmt::format("{}{} ({})", prefix, *message, status));
  return fail(fmt::format("{}request failed ({})", prefix, status));
}

std::string api_error_text(std::uint16_t status, std::string_view body) {
  auto checked = check_api_response(status, body);
  std::string readable = checked ? std::string() : checked.error();

  // ordered_json writes members in the order they are first assigned, so the order of these
  // assignments is the order in the text.
  nlohmann::ordered_json out;
  auto error = error_object(body);
  if (error) {
    auto code = error->find("code");
    out["code"] = code != error->end() && code->is_string() ? code->get<std::string>() : std::string();
    auto details = error->find("details");
    out["details"] = details != error->end() ? *details : nlohmann::json();
    out["message"] = present_message(error).value_or(readable);
  } else {
    out["code"] = "";
    out["details"] = nullptr;
    out["message"] = readable;
  }
  out["status"] = status;
  return "api_error:" + out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tw::net
