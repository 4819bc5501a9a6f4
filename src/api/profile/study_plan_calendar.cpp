/*
 * Downloads a study plan's calendar and saves it in the Downloads folder under a name made from
 * the title. Arguments are checked before any request, and the file is touched only once a
 * non-empty body has arrived, so a failed or empty download leaves an earlier file alone.
 */
#include "api/profile/study_plan_calendar.hpp"

#include "api/kit/forms.hpp"
#include "core/file_names.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "platform/known_folders.hpp"
#include "platform/replace_file.hpp"
#include "platform/reveal_file.hpp"

namespace tw::api::profile {
namespace {

// Fetches raw bytes, since the calendar is not JSON.
Result<Bytes> get_bytes(const std::string& path) {
  Request request;
  request.path = path;
  return run_bytes_form(request);
}

// The first error is the one reported, because the second path is only a fallback.
Result<Bytes> fetch_calendar(std::int64_t id) {
  std::string id_text = std::to_string(id);
  auto first = get_bytes("/study-plans/" + id_text + "/calendar.ics");
  if (first) return first;
  auto second = get_bytes("/studyplans/" + id_text + "/calendar.ics");
  if (second) return second;
  return first;
}

}  // namespace

// The extension's four bytes are handed to the sanitiser so that it can leave room for them.
std::string calendar_file_name(std::string_view title) {
  constexpr std::string_view kExtension = ".ics";
  std::string stem = sanitize_filename(title, kExtension.size());
  // A title that itself sanitises to exactly "essay" also becomes study-plan.ics.
  if (stem == "essay") stem = "study-plan";
  return stem + std::string(kExtension);
}

Result<nlohmann::json> study_plan_calendar(const Args& args) {
  auto id = arg_i64(args, "id");
  if (!id) return fail(std::move(id.error()));
  auto title = arg_string(args, "title");
  if (!title) return fail(std::move(title.error()));

  auto calendar = fetch_calendar(*id);
  if (!calendar) return fail(std::move(calendar.error()));
  if (calendar->data.empty()) return fail("empty calendar");
  auto folder = platform::known_folder(platform::KnownFolder::Downloads);
  if (!folder) return fail("unknown path");
  auto target = *folder / calendar_file_name(*title);
  if (auto written = platform::replace_file(target, calendar->data); !written) return fail(std::move(written.error()));
  (void)platform::reveal_file(target);
  return utf8_lossy(target.string());
}

}  // namespace tw::api::profile
