/*
 * Uploads one found file in three requests: create the document, send the bytes to the storage
 * address from the reply, then report completion. The file is read once into memory, and the
 * fingerprint, the create request and the storage request all rest on those bytes, so a later
 * change on disk has no effect. A failure ends the upload at its step, except that a duplicate
 * reported by the service counts as success without a document id.
 */
#include "auto_import/found_upload.hpp"

#include "api/documents/storage_upload.hpp"
#include "core/encoding.hpp"
#include "core/whole_file.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::auto_import {
namespace {

// A syllabus title decides two things: with one, the material takes that title and the syllabus
// kind; without one, it takes the file name's stem and is marked as auto-imported.
nlohmann::json create_body(const UploadJob& job, const std::string& sha256, const std::optional<std::string>& language) {
  nlohmann::json body{{"filename", job.name},
                      {"mime", upload_mime(job.ext)},
                      {"moduleId", job.module_id},
                      {"materialTitle", job.syllabus_title ? *job.syllabus_title : name_stem(job.name)},
                      {"fingerprint", "sha256:" + sha256}};
  if (job.syllabus_title)
    body["materialKind"] = "syllabus";
  else
    body["origin"] = "auto_import";
  if (language && !language->empty()) body["language"] = *language;
  return body;
}

// The structured error text carries the service's code as a JSON string.
bool is_duplicate_error(const std::string& error) { return error.find("\"duplicate_document\"") != std::string::npos; }

// The descriptor's storage request: its method (PUT by default) and address, and only those of its
// headers whose values are texts.
Result<net::HttpRequest> storage_request(const nlohmann::json& reply, std::string bytes) {
  // Points into the reply, or stays null when there is no descriptor. The later checks rely on
  // that to end in an error instead of reading a missing value.
  const nlohmann::json* upload = reply.contains("upload") ? &reply["upload"] : nullptr;
  std::string method = "PUT";
  if (upload && upload->is_object() && upload->contains("method") && (*upload)["method"].is_string())
    method = (*upload)["method"].get<std::string>();
  // The method comes from the reply and becomes part of the request line, so it must be a valid
  // HTTP token. The default PUT passes, which leaves a missing descriptor to the address check
  // below.
  if (!net::is_token(method)) return fail("invalid HTTP method");
  if (!upload || !upload->is_object() || !upload->contains("url") || !(*upload)["url"].is_string())
    return fail("no upload url");
  net::HttpRequest request{.method = std::move(method), .url = (*upload)["url"].get<std::string>()};
  if (upload->contains("headers") && (*upload)["headers"].is_object())
    for (const auto& [name, value] : (*upload)["headers"].items())
      if (value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
  request.body = std::move(bytes);
  request.timeout = net::request_timeout(STORAGE_UPLOAD_TIMEOUT_S);
  return request;
}

// The job's file whole; when the job knows the file it was made for, only that file, unchanged.
Result<std::string> read_job_file(const UploadJob& job) {
  // The content is read through the file opened here, so the file that was checked is the one that
  // is read, even if the path is given to another afterwards.
  auto file = job.identity ? open_same_file(job.path, *job.identity) : open_regular_file(job.path);
  if (!file) return fail(std::move(file.error()));
  return read_whole_open_file<std::string>(*file, UPLOAD_MAX_BYTES);
}

}  // namespace

// The comparison is exact and expects a lower-case extension without a dot: "pdf" matches, while
// "PDF" gets the general type.
std::string_view upload_mime(std::string_view ext) {
  if (ext == "pdf") return "application/pdf";
  if (ext == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (ext == "pptx") return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  return "application/octet-stream";
}

// Takes the last path component without its last extension: "a/notes.v2.pdf" gives "notes.v2" and
// "dir/" gives "dir". A leading dot does not start an extension, so ".env" stays whole.
std::string name_stem(std::string_view name) {
  while (name.ends_with('/')) name.remove_suffix(1);
  const std::size_t slash = name.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Without this case the dot at position 1 would cut the name to ".".
  if (component == "..") return std::string(component);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(component);
  return std::string(component.substr(0, dot));
}

Result<UploadedFile> upload_found_file(const UploadJob& job, const std::optional<std::string>& language) {
  auto bytes = read_job_file(job);
  if (!bytes) return fail(std::move(bytes.error()));
  // Only the bytes the file was chosen with leave: a job without a known identity (stored before
  // identities were kept) still has their fingerprint.
  UploadedFile uploaded{std::nullopt, hex_lower(sha256(*bytes))};
  // The computed fingerprint is lower-case hex, so the job's must be in the same form to match.
  if (uploaded.sha256 != job.sha256) return fail(kFileReplaced);

  const nlohmann::json body = create_body(job, uploaded.sha256, language);
  auto created = net::api_request_value("POST", "/documents", &body, true);
  if (!created) {
    // The service already has this content, so nothing goes to storage. The answer has the
    // fingerprint but no document id, which is how a caller can tell this case.
    if (is_duplicate_error(created.error())) return uploaded;
    return fail(std::move(created.error()));
  }
  // The id is needed for the completion request, so it is checked before any bytes are sent.
  if (!created->is_object() || !created->contains("id") || !(*created)["id"].is_string()) return fail("no id");
  const std::string id = (*created)["id"].get<std::string>();

  // The bytes are moved into the request, so this has to come after the fingerprint was computed
  // from them.
  auto request = storage_request(*created, std::move(*bytes));
  if (!request) return fail(std::move(request.error()));
  // Storage must have accepted the bytes before completion is reported.
  if (auto sent = documents::send_storage_upload(*request); !sent) return fail(std::move(sent.error()));

  auto completed = net::api_request_value("POST", "/documents/" + percent_encode(id) + "/complete", nullptr, true);
  if (!completed) {
    // A duplicate reported only at completion is treated like one at creation: success, with
    // document_id left empty.
    if (is_duplicate_error(completed.error())) return uploaded;
    return fail(std::move(completed.error()));
  }
  // Set last, so a document id in the answer means that all three requests succeeded.
  uploaded.document_id = id;
  return uploaded;
}

}  // namespace tw::auto_import
