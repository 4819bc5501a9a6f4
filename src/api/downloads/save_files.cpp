/*
 * Puts texts and exported documents into the user's Downloads folder, with two ways of treating a
 * name that is taken. save_download and export_writer go through write_into_downloads, which
 * replaces the earlier file; export_word_document goes through write_unique_file, which moves on
 * to a numbered name. Both exports check the format before any request is sent and write only once
 * the complete bytes are in memory.
 */
#include "api/downloads/save_files.hpp"

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "api/downloads/download_file.hpp"
#include "core/encoding.hpp"
#include "core/json_or_null.hpp"
#include "json/json.hpp"
#include "platform/os_error.hpp"
#include "platform/write_all.hpp"
#include "core/file_names.hpp"
#include "core/unicode.hpp"
#include "net/request.hpp"
#include "platform/known_folders.hpp"
#include "platform/replace_file.hpp"

namespace tw::downloads {

namespace fs = std::filesystem;

namespace {

// ext must be lower-case letters, since | 0x20 folds only the name: "Essay.DOCX" matches "docx". A
// bare ".pdf" matches "pdf" too and leaves an empty stem for sanitize_filename.
bool ends_with_extension(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size() + 1) return false;
  std::string_view tail = name.substr(name.size() - ext.size() - 1);
  if (tail.front() != '.') return false;
  for (std::size_t i = 0; i < ext.size(); ++i)
    if ((tail[i + 1] | 0x20) != ext[i]) return false;
  return true;
}

}  // namespace

Result<std::string> write_into_downloads(std::string_view file_name, std::string_view bytes) {
  auto dir = platform::known_folder(platform::KnownFolder::Downloads);
  if (!dir) return fail("unknown path");
  // The name is joined as given, so callers sanitize it first: joining an absolute path would
  // discard the folder.
  fs::path target = *dir / std::string(file_name);
  if (auto written = platform::replace_file(target, bytes); !written) return fail(std::move(written.error()));
  return utf8_lossy(target.string());
}

Result<std::string> save_download(std::string_view filename, std::string_view content) {
  return write_into_downloads(sanitize_whole_filename(filename), content);
}

Result<std::string> export_writer(const WriterExport& request) {
  std::string format = lower_full(request.format);
  if (format != "pdf" && format != "docx") return fail("format must be pdf or docx");
  nlohmann::json body = {{"html", request.html},
                         {"format", format},
                         {"filename", request.filename},
                         {"marginCm", json_or_null(request.margin_cm)},
                         {"defaults", request.defaults.value_or(nullptr)}};
  auto bytes = net::api_request_bytes("POST", "/writer/export", &body);
  if (!bytes) return fail(std::move(bytes.error()));
  std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The number is the length of what is appended to the stem: 4 for ".pdf", 5 for ".docx".
  return write_into_downloads(sanitize_filename(request.filename, 1 + format.size()) + "." + format, data);
}

Result<std::string> write_unique_file(const fs::path& dir, std::string_view finished_stem, std::string_view ext,
                                      std::string_view bytes) {
  constexpr int kLastNumber = 9999;
  // Room is kept for the longest suffix, 8 characters of " (9999)." plus the extension, so 12 for
  // "docx". Cutting once up front gives every candidate the same stem.
  const std::string stem = fit_file_name(finished_stem, (" (" + std::to_string(kLastNumber) + ").").size() + ext.size());
  for (int number = 0; number <= kLastNumber; ++number) {
    std::string file = number ? stem + " (" + std::to_string(number) + ")." + std::string(ext) : stem + "." + std::string(ext);
    fs::path target = dir / file;
    // O_EXCL makes the check and the creation one step, so two calls racing for a name cannot both
    // get it.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // At 9999 a taken name is no longer skipped and is reported as the EEXIST error.
    if (fd < 0 && errno == EEXIST && number < kLastNumber) continue;
    if (fd < 0) return fail(platform::os_error_text(errno));
    auto written = platform::write_all(fd, bytes);
    // Some write errors surface only at close, so its failure counts as well; an earlier write
    // error keeps its own text.
    if (::close(fd) != 0 && written) written = fail(platform::os_error_text(errno));
    if (!written) {
      ::unlink(target.c_str());
      return fail(std::move(written.error()));
    }
    return utf8_lossy(target.string());
  }
  return fail(platform::os_error_text(EEXIST));
}

Result<std::string> export_word_document(std::string_view docx_b64, std::string_view format, std::string_view filename) {
  std::string ext = lower_full(format);
  if (ext != "pdf" && ext != "docx") return fail("format must be pdf or docx");
  std::string_view encoded = trim_white_space(docx_b64);
  auto docx = base64_decode_strict(encoded);
  if (!docx) return fail("bad document data: " + docx.error());
  // A .docx is a ZIP archive, and these four bytes open its first entry. Nothing beyond them is
  // checked here.
  if (docx->size() < 4 || !std::equal(docx->begin(), docx->begin() + 4, "PK\x03\x04")) return fail("not a .docx");
  std::string bytes(docx->begin(), docx->end());
  if (ext == "pdf") {
    nlohmann::json body = {{"docx", encoded}, {"format", "pdf"}, {"filename", filename}};
    auto converted = net::api_request_bytes("POST", "/writer/export", &body);
    if (!converted) return fail(std::move(converted.error()));
    bytes.assign(converted->begin(), converted->end());
  }
  auto dir = platform::known_folder(platform::KnownFolder::Downloads);
  if (!dir) return fail("unknown path");
  std::string_view trimmed = trim_white_space(filename);
  // Only the extension being written is removed: "Report.PDF" saved as pdf has the stem "Report",
  // while "notes.docx" saved as pdf keeps its ".docx" in the stem.
  if (ends_with_extension(trimmed, ext)) trimmed.remove_suffix(ext.size() + 1);
  return write_unique_file(*dir, sanitize_filename(trimmed), ext, bytes);
}

}  // namespace tw::downloads
