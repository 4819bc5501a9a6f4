// Holding scanned files for modules the service does not know yet, and uploading them once it does.

#include "auto_import/command_handlers.hpp"
#include "auto_import/held_store.hpp"
#include "auto_import/import_runner.hpp"
#include "auto_import/last_scan.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::auto_import::handlers {

// Items whose id is not in the last scan yield no record, so the count answered can be below the
// number of items. The save replaces what was held before: holding a second batch drops the first,
// and a batch without a match clears the list.
Result<nlohmann::json> hold(const Args& args) {
  auto items = arg_records(args, "items", read_hold_in);
  if (!items) return fail(std::move(items.error()));
  std::vector<Held> held;
  {
    // The records made here are copies, so the scan list can be let go, or replaced by a new scan,
    // before the save.
    const ScanFiles files = last_scan_files();
    if (!files) return fail("scan again");
    held = held_from_scan(*items, *files);
  }
  auto saved = held_save(held);
  if (!saved) return fail(std::move(saved.error()));
  return held.size();
}

Result<nlohmann::json> held_count(const Args&) { return held_load().size(); }

Result<nlohmann::json> upload_held(const Args& args) {
  auto modules = arg_records(args, "modules", read_module_ref);
  if (!modules) return fail(std::move(modules.error()));
  auto syllabus_title = arg_string(args, "syllabusTitle");
  if (!syllabus_title) return fail(std::move(syllabus_title.error()));
  auto language = arg_opt_string(args, "language");
  if (!language) return fail(std::move(language.error()));
  auto host = command_host();
  if (!host) return fail(std::move(host.error()));

  // Keyed with module_key, as the lookup in upload_jobs_from_held is. When two entries give the
  // same key, the later one's id wins.
  std::map<std::string, std::string> module_ids;
  for (const auto& ref : *modules) module_ids.insert_or_assign(module_key(ref.courseKey, ref.moduleTitle), ref.moduleId);
  // A refusal, such as an import already running, returns before the delete below, so the held
  // list survives for another try.
  auto started = start_import(**host, upload_jobs_from_held(held_load(), module_ids, *syllabus_title), *language);
  if (!started) return fail(std::move(started.error()));
  // Accepted, even with nothing to upload: the holding ends for every held file.
  if (auto deleted = db::kv_delete(HELD_LIST_KEY); !deleted) return fail(std::move(deleted.error()));
  return *started;
}

}  // namespace tw::auto_import::handlers
