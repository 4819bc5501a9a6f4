// study_events_send: a batch of study events, cleaned and capped, tagged with the device and sent to
// the study telemetry.

#include "account/device_id.hpp"
#include "api/exams/exam_tables.hpp"
#include "api/kit/forms.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

constexpr std::size_t kMaxEvents = 50;

// The usable events of `events` (at most 50, in order): a trimmed non-empty `name`, `moduleId` when a
// text, `params` when an object. Anything unusable is skipped and does not count.
nlohmann::json clean_events(const nlohmann::json& events) {
  auto kept = nlohmann::json::array();
  if (!events.is_array()) return kept;
  for (const auto& e : events) {
    if (kept.size() == kMaxEvents) break;
    if (!e.is_object()) continue;
    auto name = e.find("name");
    if (name == e.end() || !name->is_string()) continue;
    auto trimmed = trim_white_space(name->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    auto module_id = e.find("moduleId");
    auto params = e.find("params");
    kept.push_back({{"name", std::string(trimmed)},
                    {"moduleId", module_id != e.end() && module_id->is_string() ? *module_id : nlohmann::json("")},
                    {"params", params != e.end() && params->is_object() ? *params : nlohmann::json::object()}});
  }
  return kept;
}

Result<nlohmann::json> study_events_send(const Args& args) {
  auto events = arg_value(args, "events");
  if (!events) return fail(std::move(events.error()));
  auto kept = clean_events(*events);
  if (kept.empty()) return nlohmann::json();
  // A device whose identifier cannot be read still reports, without one.
  auto device = account::compute_device_id();
  nlohmann::json body = {{"clientId", device ? *device : std::string()}, {"events", std::move(kept)},
                         {"platform", "desktop"}};
  return run_form(Form::SendCheck, {.method = "POST", .path = "/telemetry/study-events", .body = &body});
}

constexpr CommandDef kStudyEventsCommands[] = {{"study_events_send", Mode::Async, &study_events_send}};

}  // namespace

std::span<const CommandDef> study_event_commands() { return kStudyEventsCommands; }

}  // namespace tw::api
