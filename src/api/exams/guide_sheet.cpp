// guide_sheet_save: downloads a module's printable guide sheet and writes it where the user chooses in
// the native save dialog.

#include "api/exams/exam_tables.hpp"
#include "api/kit/forms.hpp"
#include "core/encoding.hpp"
#include "core/host.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "platform/file_location.hpp"
#include "platform/known_folders.hpp"
#include "platform/replace_file.hpp"

namespace tw::api {
namespace {

// The sheet is downloaded before the dialog opens, so a failed request never makes the user pick a
// place for nothing.
Result<nlohmann::json> guide_sheet_save(const Args& args) {
  auto module_id = arg_string(args, "moduleId");
  if (!module_id) return fail(std::move(module_id.error()));
  auto format_arg = arg_string(args, "format");
  if (!format_arg) return fail(std::move(format_arg.error()));
  // "PDF" is accepted as "pdf". After the check below, the format is one of two plain words and
  // can go into the path and the file name without encoding.
  std::string format = lower_full(*format_arg);
  if (format != "pdf" && format != "png") return fail("format must be pdf or png");

  std::string path = "/modules/" + percent_encode(*module_id) + "/guide/sheet?format=" + format;
  auto sheet = run_bytes_form({.method = "GET", .path = path});
  if (!sheet) return fail(std::move(sheet.error()));
  // Refused before the dialog, so an empty answer cannot replace a file the user already has.
  if (sheet->data.empty()) return fail("empty sheet");

  auto chosen = save_file_dialog({.file_name = "quick-sheet." + format,
                                  .filter_name = format == "pdf" ? "PDF" : "PNG",
                                  .filter_extensions = {format},
                                  .folder = platform::known_folder(platform::KnownFolder::Downloads)});
  // A dialog closed without a choice is not an error: the command answers null and writes nothing.
  if (!chosen) return nlohmann::json();
  auto target = platform::path_of_location(*chosen);
  if (!target) return fail("URL is not a valid path");
  // The path is answered only after the write succeeded, so a text reply means the file is in
  // place.
  if (auto written = platform::replace_file(*target, sheet->data); !written) return fail(std::move(written.error()));
  return utf8_lossy(target->string());
}

constexpr CommandDef kGuideSheetCommands[] = {{"guide_sheet_save", Mode::Async, &guide_sheet_save}};

}  // namespace

std::span<const CommandDef> guide_sheet_commands() { return kGuideSheetCommands; }

}  // namespace tw::api
