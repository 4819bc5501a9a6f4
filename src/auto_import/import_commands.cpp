// Starting imports of files from the last scan or the found list, following them, and forgetting the
// last scan.

#include "auto_import/command_handlers.hpp"
#include "auto_import/held_store.hpp"
#include "auto_import/import_runner.hpp"
#include "auto_import/last_scan.hpp"
#include "json/json.hpp"

namespace tw::auto_import::handlers {

// Callers pass the host on by reference to the import thread, so they check this result before
// anything is started.
Result<Host*> command_host() {
  if (Host* host = current_host()) return host;
  return fail("[internal] no host");
}

// From here on, upload, hold and match answer "scan again" until another scan is remembered.
Result<nlohmann::json> forget(const Args&) {
  forget_last_scan();
  return nullptr;
}

// Arguments and host are checked before the scan is looked at, so a malformed call reports its own
// error and not "scan again". The answer counts jobs accepted: three items with one unknown id
// give 2.
Result<nlohmann::json> upload(const Args& args) {
  auto items = arg_records(args, "items", read_upload_in);
  if (!items) return fail(std::move(items.error()));
  auto language = arg_opt_string(args, "language");
  if (!language) return fail(std::move(language.error()));
  auto host = command_host();
  if (!host) return fail(std::move(host.error()));
  std::vector<UploadJob> jobs;
  {
    const ScanFiles files = last_scan_files();
    if (!files) return fail("scan again");
    jobs = upload_jobs_from_scan(*items, *files);
  }
  auto started = start_import(**host, std::move(jobs), *language);
  if (!started) return fail(std::move(started.error()));
  return *started;
}

Result<nlohmann::json> found_add(const Args& args) {
  auto items = arg_records(args, "items", read_found_add);
  if (!items) return fail(std::move(items.error()));
  auto language = arg_opt_string(args, "language");
  if (!language) return fail(std::move(language.error()));
  auto host = command_host();
  if (!host) return fail(std::move(host.error()));
  // import_found takes picked entries off the stored list even when their file is gone, so the
  // answer can be lower than the number of entries removed.
  auto started = import_found(**host, found_pick(*items, found_list_load()), *language);
  if (!started) return fail(std::move(started.error()));
  return *started;
}

Result<nlohmann::json> uploading(const Args&) { return import_running(); }

}  // namespace tw::auto_import::handlers
