#pragma once
// One local file uploaded as a new document of a module: create, send the bytes to the storage
// address the service hands out, confirm.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw::auto_import {

// The largest file uploaded (a file of exactly this size is taken).
inline constexpr std::uint64_t UPLOAD_MAX_BYTES = 52'428'800;
inline constexpr std::uint32_t STORAGE_UPLOAD_TIMEOUT_S = 600;

struct UploadJob {
  std::string path;
  std::string name;
  std::string ext;     // without the dot, as stored; chooses the MIME type (case-sensitive)
  std::string sha256;  // of the file as it was chosen; only bytes with this fingerprint are sent
  std::string module_id;
  std::optional<std::string> syllabus_title{};  // only for a file uploaded as the course's syllabus
  // The file as it was scanned or handed over, when known: only that file is sent, with `sha256`.
  std::optional<FileIdentity> identity{};
  bool operator==(const UploadJob&) const = default;
};

// A finished upload: the new document, or none when the service already held the file. `sha256` is
// that of the bytes read and sent (always the job's); it is what callers record as uploaded.
struct UploadedFile {
  std::optional<std::string> document_id;
  std::string sha256;
  bool operator==(const UploadedFile&) const = default;
};

// Blocks: reads the whole file (a regular file reached without a link at its last name), then up to
// three requests. Errors: the file system's text, "not a regular file", "too large" and "the file
// changed since it was chosen" (another file at the path, by its identity when the job has one, or
// other bytes; nothing sent); the service's error, "no
// id", "invalid HTTP method", "no upload url", the HTTP client's text, "storage upload failed
// (STATUS)".
Result<UploadedFile> upload_found_file(const UploadJob& job, const std::optional<std::string>& language);

// The create request's MIME type for an extension, compared exactly.
std::string_view upload_mime(std::string_view ext);
// The name without its last extension; a name whose only dot comes first, and "..", keep it whole.
std::string name_stem(std::string_view name);

}  // namespace tw::auto_import
