#include "shell/open_with_commands.hpp"

#include <sys/stat.h>

#include "auto_import/fingerprint.hpp"
#include "auto_import/found_upload.hpp"
#include "auto_import/import_runner.hpp"
#include "auto_import/scan.hpp"
#include "auto_import/walk.hpp"
#include "core/json_or_null.hpp"
#include "core/unicode.hpp"
#include "core/whole_file.hpp"
#include "core/wire_json.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "shell/open_with.hpp"
#include "shell/open_with_suggest.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The file's length following links; 0 when the file system cannot say.
std::uint64_t opened_file_size(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

Result<JsonText> open_with_take(const Args&) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const fs::path& path : take_open_with_queue()) {
    nlohmann::ordered_json record;
    record["path"] = utf8_lossy(path.native());
    record["name"] = auto_import::folder_display_name(path);
    record["size"] = opened_file_size(path);
    out.push_back(std::move(record));
  }
  return ordered_json_text(out);
}

// The `path` argument when it names a file handed over by "open with".
Result<fs::path> opened_path_arg(const Args& args) {
  auto path = arg_string(args, "path");
  if (!path) return fail(std::move(path.error()));
  return require_opened_file(*path);
}

Result<Bytes> open_with_read(const Args& args) {
  auto opened = opened_path_arg(args);
  if (!opened) return fail(std::move(opened.error()));
  auto handed_over = handed_over_file(*opened);
  if (!handed_over) return fail(std::move(handed_over.error()));
  auto file = open_same_file(handed_over->canonical, handed_over->identity);
  if (!file) return fail(std::move(file.error()));
  auto bytes = read_whole_open_file<std::vector<std::uint8_t>>(*file, kMaxViewedDocumentBytes);
  if (!bytes) return fail(std::move(bytes.error()));
  return Bytes{std::move(*bytes)};
}

Result<JsonText> open_with_suggest(const Args& args) {
  auto opened = opened_path_arg(args);
  if (!opened) return fail(std::move(opened.error()));
  auto suggestion = suggest_for_file(*opened);
  if (!suggestion) return fail(std::move(suggestion.error()));
  return suggestion_reply(*suggestion);
}

// Uploads the file as an ordinary material of the module; its fingerprint is recorded as uploaded
// when the service took it or already held it. Answers the new document's id, or none for a file
// the service already held.
Result<std::optional<std::string>> upload_opened_file(const fs::path& path, const std::string& module_id,
                                                      const std::optional<std::string>& language) {
  const std::uint64_t generation = db::scope_generation();
  const std::string name = auto_import::folder_display_name(path);
  auto handed_over = handed_over_file(path);
  auto sha256 = handed_over ? auto_import::sha256_file(handed_over->canonical) : std::nullopt;
  if (!sha256) return fail("unreadable");
  // The job opens the file by its bytes, and only while it is the file handed over; only the name is
  // shown as text.
  const auto_import::UploadJob job{handed_over->canonical.native(), name,
                                   auto_import::document_extension(name).value_or(""), *sha256,
                                   module_id, std::nullopt, handed_over->identity};
  auto uploaded = auto_import::upload_found_file(job, language);
  if (!uploaded) return fail(std::move(uploaded.error()));
  auto_import::uploaded_append({uploaded->sha256}, generation);
  return uploaded->document_id;
}

Result<nlohmann::json> open_with_upload(const Args& args) {
  auto path = arg_string(args, "path");
  if (!path) return fail(std::move(path.error()));
  auto module_id = arg_string(args, "moduleId");
  if (!module_id) return fail(std::move(module_id.error()));
  auto language = arg_opt_string(args, "language");
  if (!language) return fail(std::move(language.error()));
  auto opened = require_opened_file(*path);
  if (!opened) return fail(std::move(opened.error()));
  auto id = upload_opened_file(*opened, *module_id, *language);
  if (!id) return fail(std::move(id.error()));
  return json_or_null(*id);
}

constexpr CommandDef kOpenWith[] = {
    {"open_with_take", Mode::Sync, nullptr, nullptr, open_with_take},
    {"open_with_read", Mode::Async, nullptr, open_with_read},
    {"open_with_suggest", Mode::Async, nullptr, nullptr, open_with_suggest},
    {"open_with_upload", Mode::Async, open_with_upload},
};

}  // namespace

std::span<const CommandDef> open_with_commands() { return kOpenWith; }

}  // namespace tw
