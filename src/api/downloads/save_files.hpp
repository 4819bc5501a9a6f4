#pragma once
// Files the user keeps: texts and exported documents saved into the Downloads folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "json/json.hpp"

namespace tw::downloads {

// Writes `bytes` as `file_name` in the Downloads folder ("unknown path" when it cannot be resolved)
// through a temporary file renamed over the name, so a failed write leaves an earlier file, or the
// target of a link of that name, untouched. Answers the path as UTF-8 (ill-formed bytes as U+FFFD).
Result<std::string> write_into_downloads(std::string_view file_name, std::string_view bytes);

// A text saved under the sanitized file name.
Result<std::string> save_download(std::string_view filename, std::string_view content);

struct WriterExport {
  std::string html, format, filename;
  std::optional<double> margin_cm;
  std::optional<nlohmann::json> defaults;
};
// The service renders the writer's HTML as PDF or DOCX; saved as "{sanitized filename}.{format}".
Result<std::string> export_writer(const WriterExport& request);

// A new file in `dir` for `bytes`: "{stem}.{ext}", else "{stem} (1).{ext}" … "{stem} (9999).{ext}".
// `finished_stem` is a sanitised name, used as it is but for a cut at a character boundary that makes
// every candidate fit the longest file name. Created exclusively, so nothing existing (a file, a
// folder, a link even dangling) is ever written over; a failed write removes the new file. Answers
// the path as UTF-8.
Result<std::string> write_unique_file(const std::filesystem::path& dir, std::string_view finished_stem,
                                      std::string_view ext, std::string_view bytes);

// A DOCX given in base64 saved into Downloads as itself or, for "pdf", as the service's conversion,
// under a free name whose stem is the sanitized file name without a trailing ".{ext}" (any case).
Result<std::string> export_word_document(std::string_view docx_b64, std::string_view format, std::string_view filename);

}  // namespace tw::downloads
