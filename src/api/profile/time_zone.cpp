#include "api/profile/time_zone.hpp"

#include "api/kit/forms.hpp"
#include "core/unicode.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::api::profile {
namespace {

constexpr std::string_view kSentKey = "me.timezone.sent";
constexpr std::size_t kMaxZoneBytes = 64;

// A failed read counts as nothing stored: the zone is sent.
bool already_sent(const std::string& zone) {
  auto stored = db::kv_get(kSentKey);
  return stored && *stored && **stored == zone;
}

}  // namespace

Result<nlohmann::json> set_user_timezone(const Args& args) {
  auto given = arg_string(args, "timezone");
  if (!given) return fail(std::move(given.error()));
  std::string zone(trim_white_space(*given));
  if (zone.empty() || zone.size() > kMaxZoneBytes) return false;

  std::uint64_t generation = db::scope_generation();
  if (already_sent(zone)) return false;
  nlohmann::json body = {{"timezone", zone}};
  Request request;
  request.method = "PUT";
  request.path = "/me/timezone";
  request.body = &body;
  auto sent = run_form(Form::SendCheck, request);
  if (!sent) return fail(std::move(sent.error()));
  // The reply may arrive after a switch of user: the zone then belongs to no one's database.
  (void)db::kv_set_if_scope(kSentKey, zone, generation);
  return true;
}

}  // namespace tw::api::profile
