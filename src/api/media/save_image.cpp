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

// Whether nothing of `name` survived sanitising as `stem`: the fallback stands for an empty result only
// when the name could not have produced it itself, and dots and blanks alone (". . ." keeps the " . "
// between its outer dots) are no name either.
bool nothing_survived(std::string_view name, std::string_view stem) {
  if (stem == kSanitizeFallback) return name.find(kSanitizeFallback) == std::string_view::npos;
  return stem.find_first_not_of(". ") == std::string_view::npos;
}

// The proposed name without one ".png" or ".PNG", sanitised; "graph" when nothing survives.
std::string image_stem(std::string_view filename) {
  std::string_view name = trim_white_space(filename);
  if (name.ends_with(".png") || name.ends_with(".PNG")) name.remove_suffix(4);
  std::string stem = sanitize_filename(name);
  return nothing_survived(name, stem) ? "graph" : stem;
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
  auto path = downloads::write_unique_file(*dir, image_stem(args.text("filename")), "png", bytes);
  if (!path) return fail(std::move(path.error()));
  return *path;
}

constexpr CommandDef kImageCommands[] = {{"save_image_file", Mode::Async, &save_image_file}};

}  // namespace

std::span<const CommandDef> image_commands() { return kImageCommands; }

}  // namespace tw::api::media
