#pragma once
// Background imports of chosen files: one import at a time, on a thread of its own with two upload
// workers, "auto-import-upload" progress after every file, then the uploaded fingerprints recorded,
// the new documents announced and one final event.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auto_import/found_list.hpp"
#include "auto_import/found_upload.hpp"
#include "core/host.hpp"
#include "core/result.hpp"

namespace tw::auto_import {

inline constexpr std::size_t UPLOADED_LIST_LIMIT = 5'000;
inline constexpr const char* kImportAlreadyRunning = "an import is already running";

// The payload of "auto-import-upload", keys in this order.
struct UploadProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t failed = 0;
  bool finished = false;
  bool announced = false;
};
void emit_upload_progress(Host& host, const UploadProgress& progress);

// Answers the number of jobs accepted (0 for none, without starting anything), "an import is
// already running", or the system's text when the import thread cannot be made. Returns at once.
// The host must outlive the import. An import started for one user's database stops taking jobs,
// and records and announces nothing, once another database is opened.
Result<std::size_t> start_import(Host& host, std::vector<UploadJob> jobs, std::optional<std::string> language);

// Whether an import is running (set by start_import, cleared just before the final event).
bool import_running();

// Starts an import of the entries whose files still exist, then takes all the given entries off the
// stored found list (only once the import was accepted). Answers the count, or the error of either.
Result<std::size_t> import_found(Host& host, const std::vector<Found>& entries, std::optional<std::string> language);

// Appends to "auto_import.uploaded", keeping the newest 5000; silent. With a `generation`, only into
// the database open then.
void uploaded_append(const std::vector<std::string>& hashes, std::optional<std::uint64_t> generation = std::nullopt);

// POST /documents/auto-import/events with `body`; every outcome is ignored.
void post_import_event(const nlohmann::json& body);

// Test seam: waits until every import thread started so far has ended (after its final event);
// false on time-out.
bool wait_for_imports_to_end(std::chrono::milliseconds timeout);

}  // namespace tw::auto_import
