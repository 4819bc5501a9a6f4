// Sending one scanned file to the service's course parser: its extracted text when there is enough
// of it, else the file itself.

#include "auto_import/command_handlers.hpp"
#include "auto_import/extract.hpp"
#include "auto_import/found_upload.hpp"
#include "auto_import/last_scan.hpp"
#include "auto_import/scan_matcher.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "core/whole_file.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::auto_import::handlers {
namespace {

// Trimmed text longer than this many bytes goes as text.
constexpr std::size_t kParseTextMinBytes = 599;

std::string parse_base64(std::string_view bytes) {
  return base64_encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Builds the upload object with base64 data, a type and a file name. Text goes under the stem with
// ".txt", so that the name agrees with the type "text/plain".
Result<nlohmann::json> parse_file_object(const std::string& path, const std::string& name, const std::string& ext) {
  auto extracted = extract_text(path, ext, SYLLABUS_TEXT_PAGES, SYLLABUS_TEXT_LIMIT);
  // A failed extraction becomes empty text, which falls below the threshold and leads to the file
  // itself being sent.
  const std::string text = extracted ? std::move(extracted->text) : std::string();
  // Trimming serves the measurement alone: 600 trimmed bytes are enough, and the text is then sent
  // with its outer white space.
  if (trim_white_space(text).size() > kParseTextMinBytes)
    return nlohmann::json{{"data", parse_base64(text)}, {"mime", "text/plain"}, {"filename", name_stem(name) + ".txt"}};
  auto bytes = read_whole_file<std::string>(path, UPLOAD_MAX_BYTES);
  if (!bytes) return fail(std::move(bytes.error()));
  return nlohmann::json{{"data", parse_base64(*bytes)}, {"mime", upload_mime(ext)}, {"filename", name}};
}

}  // namespace

Result<nlohmann::json> parse_syllabus(const Args& args) {
  auto id = arg_string(args, "id");
  if (!id) return fail(std::move(id.error()));
  auto language = arg_opt_string(args, "language");
  if (!language) return fail(std::move(language.error()));
  std::string path, name, ext;
  {
    // The block copies what is needed and lets go of the scan results before the slow file read
    // and the request. `file` points into those results and must not be used after the block.
    const ScanFiles files = last_scan_files();
    if (!files) return fail("scan again");
    const FileAnalysis* file = scanned_file_by_id(*files, *id);
    if (!file) return fail("file not found \u2014 scan again");
    path = file->path.native();
    name = file->name;
    ext = file->ext;
  }
  auto file = parse_file_object(path, name, ext);
  if (!file) return fail(std::move(file.error()));
  nlohmann::json body{{"files", nlohmann::json::array({std::move(*file)})}};
  // An absent language and an empty one are treated alike: the key is left out of the request.
  if (*language && !(*language)->empty()) body["language"] = **language;
  return net::api_request_json("POST", "/courses/parse", &body, true);
}

}  // namespace tw::auto_import::handlers
