// save_image_file: a PNG handed over as base64 is written into the Downloads folder under a free name.

#include "api/downloads/save_files.hpp"
#include "api/media/media_tables.hpp"
#include "core/encoding.hpp"
#include "core/file_names.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "platform/known_folders.hpp"

namespace tw::api::media {
namespace {

constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// What sanitize_filename answers when nothing of a name survives.
constexpr std::string_view kSanitizeFallback = "essay";

// The proposed name without one ".png" or ".PNG", sanitised; "graph" when nothing survives.
std::string image_stem(std::string_view filename) {
  std::string_view name = trim_white_space(filename);
  if (name.ends_with(".png") || name.ends_with(".PNG")) name.remove_suffix(4);
  std::string stem = sanitize_filename(name);
  // The fallback stands for an empty result only when the name could not have produced it itself.
  if (stem == kSanitizeFallback && name.find(kSanitizeFallback) == std::string_view::npos) return "graph";
  return stem;
}

Result<nlohmann::json> save_image_file(const Args& call) {
  static constexpr Row kArgs{.name = "save_image_file", .args = {text("filename"), text("base64Png")}};
  auto values = read_row_args(kArgs, call);
  if (!values) return fail(std::move(values.error()));
  RowArgs args(call, *values);
  std::string image_text = args.text("base64Png");
  std::string_view encoded = image_text;
  if (encoded.starts_with(kPngDataPrefix)) encoded.remove_prefix(kPngDataPrefix.size());
  auto png = base64_decode_strict(trim_white_space(encoded));
  if (!png) return fail("bad image data: " + png.error());
  std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  if (!bytes.starts_with(kPngSignature)) return fail("not a PNG");
  auto dir = platform::known_folder(platform::KnownFolder::Downloads);
  if (!dir) return fail("unknown path");
  // The stem is already sanitised: the writer's own trimming and sanitising leave it as it is.
  auto path = downloads::write_unique_file(*dir, image_stem(args.text("filename")) + ".png", "png", bytes);
  if (!path) return fail(std::move(path.error()));
  return *path;
}

constexpr CommandDef kImageCommands[] = {{"save_image_file", Mode::Async, &save_image_file}};

}  // namespace

std::span<const CommandDef> image_commands() { return kImageCommands; }

}  // namespace tw::api::media
