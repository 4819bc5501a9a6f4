// Generation, listing and deletion of animated videos, videos, podcasts and references: thin rows.

#include "api/media/media_tables.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"

namespace tw::api::media {
namespace {

// The body's `source`: "guide" only for a trimmed, exact "guide"; "summaries" otherwise, absent included.
Result<nlohmann::json> with_generation_source(const RowArgs& args, nlohmann::json body) {
  // " guide " gives "guide", but "Guide" gives "summaries". The rows that use this hook leave
  // `source` out of their body fields, so it enters the body here.
  body["source"] = trim_white_space(args.text("source")) == "guide" ? "guide" : "summaries";
  return body;
}

// The body every media generation sends; `voice_keys` (space-separated) adds optional voices, each
// sent trimmed when not empty.
constexpr Row media_generation_row(std::string_view name, std::string_view path, std::string_view voice_keys = {}) {
  // `moduleId` serves the path and `source` the body hook, so neither appears among the body
  // fields. The focus and language fields use if_given, whereas `replaces` goes through
  // trimmed_or_drop.
  Row row{.name = name, .method = "POST", .path = path,
          .args = {text("moduleId"), text("name"), text_list("resourceDocumentIds"), text("length"),
                   opt_text("focus"), opt_text("language"), opt_text("source"), opt_text("replaces")},
          .body = fields(always("name"), always("resourceDocumentIds"), always("length"), if_given("focus"),
                         if_given("language"), trimmed_or_drop("replaces")),
          .form = Form::Json, .hooks = {.body = with_generation_source}};
  // Takes one key per pass. For "voiceA voiceB" the space is at 6, so the first pass takes
  // "voiceA" and leaves "voiceB"; the second finds no space, takes the rest and empties the view,
  // which ends the loop.
  while (!voice_keys.empty()) {
    auto space = voice_keys.find(' ');
    auto key = voice_keys.substr(0, space);
    // A voice needs both entries: the argument list lets the value in, the body list sends it.
    // `count` is the next free slot; since the rows are constexpr, writing past the end of `items`
    // fails to compile.
    row.args.items[row.args.count++] = opt_text(key);
    row.body.fields.items[row.body.fields.count++] = trimmed_or_drop(key);
    voice_keys = space == std::string_view::npos ? std::string_view() : voice_keys.substr(space + 1);
  }
  return row;
}

// Without voice keys the loop never runs and the row keeps the eight common arguments; the video
// row gets nine and the podcast row ten.
constexpr Row kGenerateAnimvideo = media_generation_row("generate_animvideo", "/modules/{moduleId}/animvideos");
constexpr Row kGenerateVideo = media_generation_row("generate_video", "/modules/{moduleId}/videos", "voice");
constexpr Row kGeneratePodcast = media_generation_row("generate_podcast", "/modules/{moduleId}/podcasts", "voiceA voiceB");
// The kind is checked by the path hook, after every argument has been read and before anything is sent.
constexpr Row kGenerateReference{
    .name = "generate_reference", .method = "POST",
    .args = {text("moduleId"), text("kind"), text_list("resourceDocumentIds"), opt_text("name"), opt_text("language"),
             opt_text("source"), opt_text("replaces")},
    .body = fields(always("resourceDocumentIds"), if_given("name"), if_given("language"), trimmed_or_drop("replaces")),
    .form = Form::Json, .timeout_s = kLongMediaSeconds,
    .hooks = {.path = reference_base_path, .body = with_generation_source}};

constexpr Row kListAnimvideos{.name = "list_module_animvideos", .path = "/modules/{moduleId}/animvideos",
                              .args = {text("moduleId")}, .form = Form::Json};
constexpr Row kListVideos{.name = "list_module_videos", .path = "/modules/{moduleId}/videos",
                          .args = {text("moduleId")}, .form = Form::Json};
constexpr Row kListPodcasts{.name = "list_module_podcasts", .path = "/modules/{moduleId}/podcasts",
                            .args = {text("moduleId")}, .form = Form::Json};
// The path depends on `kind`, so the row names none and the hook builds it from the arguments.
constexpr Row kListReference{.name = "list_module_reference", .args = {text("moduleId"), text("kind")},
                             .form = Form::Json, .hooks = {.path = reference_base_path}};

// The delete rows use Form::SendCheck, where the generating and listing rows use Form::Json.
constexpr Row kDeleteAnimvideo{.name = "delete_animvideo", .method = "DELETE",
                               .path = "/modules/{moduleId}/animvideos/{setId}",
                               .args = {text("moduleId"), text("setId")}, .form = Form::SendCheck};
constexpr Row kDeleteVideo{.name = "delete_video", .method = "DELETE", .path = "/modules/{moduleId}/videos/{setId}",
                           .args = {text("moduleId"), text("setId")}, .form = Form::SendCheck};
constexpr Row kDeletePodcast{.name = "delete_podcast", .method = "DELETE",
                             .path = "/modules/{moduleId}/podcasts/{setId}",
                             .args = {text("moduleId"), text("setId")}, .form = Form::SendCheck};
// The get_reference command builds its path with this same function, so a change to it affects
// both fetching and deleting.
constexpr Row kDeleteReference{.name = "delete_reference", .method = "DELETE",
                               .args = {text("moduleId"), text("kind"), text("setId")}, .form = Form::SendCheck,
                               .hooks = {.path = reference_item_path}};

// A row defined above becomes a command only by being listed here, and media_commands copies the
// entries in this order.
constexpr CommandDef kMediaRows[] = {
    row_command<kGenerateAnimvideo>(), row_command<kGenerateVideo>(),   row_command<kGeneratePodcast>(),
    row_command<kGenerateReference>(), row_command<kListAnimvideos>(),  row_command<kListVideos>(),
    row_command<kListPodcasts>(),      row_command<kListReference>(),   row_command<kDeleteAnimvideo>(),
    row_command<kDeleteVideo>(),       row_command<kDeletePodcast>(),   row_command<kDeleteReference>(),
};

}  // namespace

// The span views a constexpr array with static storage, so it stays valid for as long as the
// program runs.
std::span<const CommandDef> media_rows() { return kMediaRows; }

}  // namespace tw::api::media
