// get_material_notes: every notes reply is kept in the artifact cache under its material, mode and
// language; when the service read fails for any reason, a kept copy in the requested language stands in.
#include <vector>

#include "api/kit/forms.hpp"
#include "api/study_sets/study_set_tables.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "db/caches.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

constexpr std::string_view kNotesKind = "notes";

constexpr Row kNotesArgs{.name = "get_material_notes",
                         .args = {text("materialId"), text("mode"), opt_text("language")}};

// Languages compare trimmed and lower-cased, with English the same as none.
std::string normalised_language(std::string_view language) {
  std::string lower = lower_full(trim_white_space(language));
  return lower == "english" ? std::string() : lower;
}

std::string language_of(const nlohmann::json& notes) {
  if (!notes.is_object()) return {};
  auto it = notes.find("language");
  return it != notes.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The copy under `key` when it is in `language`; none when there is no row or it is in another one.
Result<std::optional<nlohmann::json>> copy_in_language(const std::string& key, const std::string& language) {
  auto stored = db::artifact_cache_get(kNotesKind, key);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  auto notes = json::parse((*stored)->content);
  if (!notes) return fail(std::move(notes.error()));
  if (normalised_language(language_of(*notes)) != normalised_language(language)) return std::nullopt;
  return std::move(*notes);
}

Result<nlohmann::json> get_material_notes(const Args& args) {
  std::uint64_t generation = db::scope_generation();
  auto values = read_row_args(kNotesArgs, args);
  if (!values) return fail(std::move(values.error()));
  RowArgs a(args, *values);
  std::string material = a.text("materialId"), mode = a.text("mode"), language = a.text("language");
  std::string path = "/materials/" + percent_encode(material) + "/notes?mode=" + percent_encode(mode);
  // Keys hold the raw values; a colon inside one is not escaped.
  std::string base_key = material + ":" + mode;
  std::string language_key = base_key;
  if (!language.empty()) {
    path += "&language=" + percent_encode(language);
    language_key += ":" + language;
  }
  auto reply = run_form(Form::Json, {.path = path});
  if (reply) {
    db::cache_artifact_json(kNotesKind, language_key, material, *reply, generation);
    return reply;
  }
  std::vector<std::string> keys = {language_key};
  if (base_key != language_key) keys.push_back(base_key);
  for (const auto& key : keys) {
    auto copy = copy_in_language(key, language);
    if (!copy) return fail(std::move(copy.error()));
    if (*copy) return std::move(**copy);
  }
  return reply;
}

constexpr CommandDef kMaterialNotesCommands[] = {{"get_material_notes", Mode::Async, &get_material_notes}};

}  // namespace

std::span<const CommandDef> material_notes_commands() { return kMaterialNotesCommands; }

}  // namespace tw::api
