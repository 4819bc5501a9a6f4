// Opening one generated artifact: every successful answer is mirrored into the artifact cache, and
// any failed request answers that copy, pointed at the media file kept on disk.

#include "api/kit/forms.hpp"
#include "api/media/media_tables.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/whole_file.hpp"
#include "db/caches.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"

namespace tw::api::media {
namespace {

// What the offline road adds to a copy from the row's media path.
enum class MediaAddition {
  None,            // references: the media path is ignored
  LocalMediaPath,  // videos and podcasts: a top-level `localMediaPath`
  InlineAudio,     // animated videos: the narration inlined as `timeline.audioUrl`
};

struct ArtifactFetch {
  Row row;                  // name and arguments; the path hook for references
  std::string_view family;  // the path segment of a media family ("" for references)
  std::string_view cache_kind;
  MediaAddition addition;
};

// The whole file as "data:audio/mpeg;base64,...", or nothing when it cannot be read.
std::optional<std::string> audio_data_url(const std::string& path) {
  auto bytes = read_whole_file<std::string>(path, kMaxOneReplyFileBytes);
  if (!bytes) return std::nullopt;
  auto data = reinterpret_cast<const unsigned char*>(bytes->data());
  return "data:audio/mpeg;base64," + base64_encode({data, bytes->size()});
}

void add_from_media_path(nlohmann::json& copy, MediaAddition addition, const std::optional<std::string>& media_path) {
  if (!media_path) return;
  switch (addition) {
    case MediaAddition::None: return;
    case MediaAddition::LocalMediaPath:
      // Only an object can carry the member; any other copy goes out as stored.
      if (copy.is_object()) copy["localMediaPath"] = *media_path;
      return;
    case MediaAddition::InlineAudio: {
      if (!copy.is_object() || !copy.contains("timeline") || !copy["timeline"].is_object()) return;
      if (auto url = audio_data_url(*media_path)) copy["timeline"]["audioUrl"] = std::move(*url);
      return;
    }
  }
}

Result<std::string> artifact_path(const ArtifactFetch& fetch, const RowArgs& args) {
  if (fetch.family.empty()) return reference_item_path(args);
  return "/modules/" + percent_encode(args.text("moduleId")) + "/" + std::string(fetch.family) + "/" +
         percent_encode(args.text("setId"));
}

// The offline copy of a failed request: the read's error, the service's error when there is no copy,
// the parser's error for a broken copy, or the copy with its addition.
Result<nlohmann::json> answer_from_copy(const ArtifactFetch& fetch, const std::string& set_id, std::string service_error) {
  auto stored = db::artifact_cache_get(fetch.cache_kind, set_id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return fail(std::move(service_error));
  auto copy = json::parse((*stored)->content);
  if (!copy) return copy;
  add_from_media_path(*copy, fetch.addition, (*stored)->media_path);
  return copy;
}

Result<nlohmann::json> fetch_artifact(const ArtifactFetch& fetch, const Args& call) {
  // A reply that arrives after a switch of user belongs to the previous one: the mirror write compares.
  std::uint64_t generation = db::scope_generation();
  auto values = read_row_args(fetch.row, call);
  if (!values) return fail(std::move(values.error()));
  RowArgs args(call, *values, generation);
  auto path = artifact_path(fetch, args);
  if (!path) return fail(std::move(path.error()));
  auto reply = run_form(Form::Json, {.method = "GET", .path = *path});
  std::string set_id = args.text("setId");
  if (!reply) return answer_from_copy(fetch, set_id, std::move(reply.error()));
  db::cache_artifact_json(fetch.cache_kind, set_id, args.text("moduleId"), *reply, generation);
  return reply;
}

constexpr ArtifactFetch kGetAnimvideo{{.name = "get_animvideo", .args = {text("moduleId"), text("setId")}},
                                      "animvideos", "animvideo", MediaAddition::InlineAudio};
constexpr ArtifactFetch kGetVideo{{.name = "get_video", .args = {text("moduleId"), text("setId")}},
                                  "videos", "video", MediaAddition::LocalMediaPath};
constexpr ArtifactFetch kGetPodcast{{.name = "get_podcast", .args = {text("moduleId"), text("setId")}},
                                    "podcasts", "podcast", MediaAddition::LocalMediaPath};
constexpr ArtifactFetch kGetReference{{.name = "get_reference", .args = {text("moduleId"), text("kind"), text("setId")}},
                                      "", "reference", MediaAddition::None};

template <const ArtifactFetch& F>
Result<nlohmann::json> fetch_artifact_handler(const Args& call) {
  return fetch_artifact(F, call);
}

template <const ArtifactFetch& F>
constexpr CommandDef artifact_command() {
  return {F.row.name, Mode::Async, &fetch_artifact_handler<F>};
}

constexpr CommandDef kArtifactFetchCommands[] = {artifact_command<kGetAnimvideo>(), artifact_command<kGetVideo>(),
                                                 artifact_command<kGetPodcast>(), artifact_command<kGetReference>()};

}  // namespace

std::span<const CommandDef> artifact_fetch_commands() { return kArtifactFetchCommands; }

}  // namespace tw::api::media
