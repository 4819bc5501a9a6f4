/*
 * Turns commands with named arguments into calls of the download, cache and export functions, and
 * their results into replies. A handler reads its arguments first and returns the first error
 * before any work starts; then it hands them on and gives back a JSON string, ready-made JSON or
 * raw bytes. The table at the end ties command names to handlers; two of its entries are built
 * from a request row instead.
 */
#include "api/downloads/download_commands.hpp"

#include <initializer_list>
#include <utility>

#include "api/downloads/byte_fetch.hpp"
#include "api/downloads/cached_reads.hpp"
#include "api/downloads/document_cache.hpp"
#include "api/downloads/document_content.hpp"
#include "api/downloads/figures.hpp"
#include "api/downloads/previews.hpp"
#include "api/downloads/range_fetch.hpp"
#include "api/downloads/save_files.hpp"
#include "api/downloads/textbook_cache.hpp"
#include "api/kit/row.hpp"
#include "core/json_read.hpp"
#include "json/json.hpp"

namespace tw::downloads {
namespace {

// Reads required text arguments in order; the first that fails is the error.
Status read_texts(const Args& args, std::initializer_list<std::pair<const char*, std::string*>> texts) {
  // The pointers lead to the caller's own variables, filled as the loop goes. When the second text
  // fails the first is already set, so a caller has to return on failure and not use what it has.
  for (auto [key, out] : texts) {
    auto text = arg_string(args, key);
    if (!text) return fail(std::move(text.error()));
    *out = std::move(*text);
  }
  return {};
}

// A text reply as one JSON string.
Result<nlohmann::json> as_json(Result<std::string> text) {
  if (!text) return fail(std::move(text.error()));
  // Moved rather than copied, since the text can be a whole file in base64.
  return std::move(*text);
}

Result<nlohmann::json> cache_document(const Args& args) {
  std::string doc_id;
  if (auto read = read_texts(args, {{"docId", &doc_id}}); !read) return fail(std::move(read.error()));
  return as_json(ensure_document_file(doc_id));
}

Result<nlohmann::json> cache_document_preview(const Args& args) {
  std::string doc_id;
  if (auto read = read_texts(args, {{"docId", &doc_id}}); !read) return fail(std::move(read.error()));
  // The preview is already a JSON object, so it is returned as it comes, without as_json.
  return fetch_document_preview(doc_id);
}

Result<nlohmann::json> cache_figure_command(const Args& args) {
  std::string key, url;
  if (auto read = read_texts(args, {{"key", &key}, {"url", &url}}); !read) return fail(std::move(read.error()));
  return as_json(cache_figure(key, url));
}

Result<nlohmann::json> cache_textbook_command(const Args& args) {
  std::string course_id, url;
  if (auto read = read_texts(args, {{"courseId", &course_id}, {"url", &url}}); !read) return fail(std::move(read.error()));
  return as_json(cache_textbook(course_id, url));
}

Result<nlohmann::json> textbook_cached_command(const Args& args) {
  std::string url;
  if (auto read = read_texts(args, {{"url", &url}}); !read) return fail(std::move(read.error()));
  auto path = textbook_cached(url);
  if (!path) return fail(std::move(path.error()));
  // Having no copy is a normal answer, not an error: the page gets JSON null then, and a JSON
  // string when there is a path.
  if (!*path) return nullptr;
  return std::move(**path);
}

Result<nlohmann::json> document_content_command(const Args& args) {
  std::string doc_id;
  if (auto read = read_texts(args, {{"docId", &doc_id}}); !read) return fail(std::move(read.error()));
  return as_json(document_content(doc_id));
}

Result<nlohmann::json> save_download_command(const Args& args) {
  std::string filename, content;
  if (auto read = read_texts(args, {{"filename", &filename}, {"content", &content}}); !read)
    return fail(std::move(read.error()));
  return as_json(save_download(filename, content));
}

Result<nlohmann::json> export_writer_command(const Args& args) {
  WriterExport request;
  // The texts go straight into the request's fields, and the two reads below complete it;
  // export_writer runs only after all five arguments have been read.
  auto read = read_texts(args, {{"html", &request.html}, {"format", &request.format}, {"filename", &request.filename}});
  if (!read) return fail(std::move(read.error()));
  auto margin = read_arg(args, "marginCm", true, [&](json::In& in) { request.margin_cm = in.f64(); });
  if (!margin) return fail(std::move(margin.error()));
  auto defaults = read_arg(args, "defaults", true, [&](json::In& in) { request.defaults = in.value(); });
  if (!defaults) return fail(std::move(defaults.error()));
  return as_json(export_writer(request));
}

Result<nlohmann::json> export_word_document_command(const Args& args) {
  std::string docx, format, filename;
  if (auto read = read_texts(args, {{"docxB64", &docx}, {"format", &format}, {"filename", &filename}}); !read)
    return fail(std::move(read.error()));
  return as_json(export_word_document(docx, format, filename));
}

Result<nlohmann::json> fetch_bytes_command(const Args& args) {
  std::string url;
  if (auto read = read_texts(args, {{"url", &url}}); !read) return fail(std::move(read.error()));
  return as_json(fetch_bytes(url));
}

// A path or URL, then `start` and `len`.
struct RangeArgs {
  // The text read under the key given to read_range_args: "url" for fetch_range, "path" for
  // read_cached_range.
  std::string target;
  std::uint64_t start = 0, len = 0;
};

// Shared by the two range commands, which differ in the name of their first argument. Target,
// start and len are read in that order, so with several bad arguments the error is about the
// earliest.
Result<RangeArgs> read_range_args(const Args& args, const char* target_key) {
  RangeArgs out;
  if (auto read = read_texts(args, {{target_key, &out.target}}); !read) return fail(std::move(read.error()));
  auto start = arg_u64(args, "start");
  if (!start) return fail(std::move(start.error()));
  auto len = arg_u64(args, "len");
  if (!len) return fail(std::move(len.error()));
  out.start = *start;
  out.len = *len;
  return out;
}

// The counterpart of as_json for binary replies: the vector is moved into Bytes, with no base64
// step here.
Result<Bytes> as_bytes(Result<std::vector<std::uint8_t>> data) {
  if (!data) return fail(std::move(data.error()));
  return Bytes{std::move(*data)};
}

Result<Bytes> fetch_range_command(const Args& args) {
  auto range = read_range_args(args, "url");
  if (!range) return fail(std::move(range.error()));
  return as_bytes(fetch_range(range->target, range->start, range->len));
}

Result<Bytes> read_cached_range_command(const Args& args) {
  auto range = read_range_args(args, "path");
  if (!range) return fail(std::move(range.error()));
  return as_bytes(read_cached_range(range->target, range->start, range->len));
}

Result<nlohmann::json> read_cached_bytes_command(const Args& args) {
  std::string path;
  if (auto read = read_texts(args, {{"path", &path}}); !read) return fail(std::move(read.error()));
  return as_json(read_cached_bytes(path));
}

// Declared as data: row_command takes the row as a template argument and makes the table entry
// from it, which is why it has to be constexpr.
constexpr api::Row kDocumentPreview{.name = "document_preview", .path = "/documents/{docId}/preview",
                                    .args = {api::text("docId")}, .form = api::Form::Json, .timeout_s = 120};
constexpr api::Row kDocumentDownloadUrl{.name = "document_download_url", .path = "/documents/{docId}/download-url",
                                        .args = {api::text("docId")}, .form = api::Form::Json};

// JSON handlers stand in the third place; fetch_range and read_cached_range answer with Bytes, so
// they put nullptr there and their handler fourth. Entries are in alphabetical order of command
// name.
constexpr CommandDef kDownloadCommands[] = {
    {"cache_document", Mode::Async, cache_document},
    {"cache_document_preview", Mode::Async, cache_document_preview},
    {"cache_figure", Mode::Async, cache_figure_command},
    {"cache_textbook", Mode::Async, cache_textbook_command},
    {"document_content", Mode::Async, document_content_command},
    api::row_command<kDocumentDownloadUrl>(),
    api::row_command<kDocumentPreview>(),
    {"export_word_document", Mode::Async, export_word_document_command},
    {"export_writer", Mode::Async, export_writer_command},
    {"fetch_bytes", Mode::Async, fetch_bytes_command},
    {"fetch_range", Mode::Async, nullptr, fetch_range_command},
    {"read_cached_bytes", Mode::Async, read_cached_bytes_command},
    {"read_cached_range", Mode::Async, nullptr, read_cached_range_command},
    {"save_download", Mode::Async, save_download_command},
    {"textbook_cached", Mode::Async, textbook_cached_command},
};

}  // namespace

// The span points into the constexpr array, which has static storage, so it stays valid for the
// whole run.
std::span<const CommandDef> download_commands() { return kDownloadCommands; }

}  // namespace tw::downloads
