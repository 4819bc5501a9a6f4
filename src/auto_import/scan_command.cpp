// The one-shot folder scan: the analysed files are remembered for the commands that follow, the
// syllabi among them answered, the scan told to the service, and watching of Downloads switched on
// the first time Downloads is scanned.
#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "auto_import/command_handlers.hpp"
#include "auto_import/command_items.hpp"
#include "auto_import/course_profiles.hpp"
#include "auto_import/folder_store.hpp"
#include "auto_import/import_events.hpp"
#include "auto_import/last_scan.hpp"
#include "auto_import/orderings.hpp"
#include "auto_import/scan.hpp"
#include "auto_import/stored_value.hpp"
#include "auto_import/watch_control.hpp"
#include "auto_import/watch_settings.hpp"
#include "core/json_or_null.hpp"
#include "core/unicode.hpp"
#include "core/wire_json.hpp"
#include "json/json.hpp"

namespace tw::auto_import::handlers {
namespace {

// These spans are laid around the cutoff that scan() computes. With a cutoff at day 365, files
// from day 275 on are taken (90 days of lead), and a syllabus modified before day 335 (30 days
// back) is marked older.
constexpr std::int64_t kScanDayMs = 86'400'000;
constexpr std::int64_t kScanDefaultWindowMs = 365 * kScanDayMs;
constexpr std::int64_t kScanWalkLeadMs = 90 * kScanDayMs;
constexpr std::int64_t kScanOlderMs = 30 * kScanDayMs;
constexpr std::chrono::milliseconds kScanSettlePause{150};

// Called from the scan's worker threads as well as the walk, so it builds its JSON in a local
// object and touches no shared state of its own.
void emit_scan_progress_event(Host& host, const ScanProgress& progress) {
  nlohmann::ordered_json o;
  o["phase"] = progress.phase;
  o["done"] = progress.done;
  o["total"] = progress.total;
  o["found"] = progress.found;
  host.emit_text("auto-import-progress", ordered_json_text(o));
}

// Newest first, one per course code, then recent before older and by code.
std::vector<SyllabusItem> scanned_syllabi(const std::vector<FileAnalysis>& files, std::int64_t cutoff) {
  std::vector<SyllabusItem> items;
  std::unordered_set<std::string> codes;
  // The pointers lead into `files`, and the order matters: the first file seen with a code is the
  // one kept, so later files with the same code are dropped.
  for (const FileAnalysis* file : scan_candidate_order(files)) {
    // A file without a code is never treated as a duplicate, so several of them can stay in the
    // list.
    if (file->code && !codes.insert(*file->code).second) continue;
    items.push_back({file->id, file->name, file->folder, file->code, file->title, file->modified_ms, file->pages,
                     file->modified_ms < cutoff - kScanOlderMs});
  }
  syllabus_list_order(items);
  return items;
}

// `file_count` covers every analysed file, not just the listed syllabi. The ordered JSON type
// keeps the keys in the order they are assigned here.
JsonText scan_reply(const std::vector<SyllabusItem>& syllabi, std::size_t file_count, const std::vector<std::string>& denied) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : syllabi) {
    nlohmann::ordered_json o;
    o["id"] = s.id;
    o["name"] = s.name;
    o["folder"] = s.folder;
    o["modifiedMs"] = s.modified_ms;
    o["pages"] = s.pages;
    o["code"] = ordered_json_or_null(s.code);
    o["title"] = ordered_json_or_null(s.title);
    o["older"] = s.older;
    list.push_back(std::move(o));
  }
  nlohmann::ordered_json reply;
  reply["syllabi"] = std::move(list);
  reply["fileCount"] = file_count;
  reply["denied"] = denied;
  return ordered_json_text(reply);
}

// Scanning Downloads switches its watching on, unless the user switched watching off or Downloads is
// already watched. Nothing readable stored counts as never set up.
void watch_scanned_downloads(Host& host, const std::vector<std::string>& folders, const std::vector<std::string>& denied,
                             const std::optional<std::string>& context) {
  auto downloads = known_folder_path(FolderKind::downloads);
  if (!downloads) return;
  // Compared by exact text with the folders as the caller gave them, so another spelling of the
  // same path, such as one with a trailing slash, does not count as Downloads.
  const std::string text = utf8_lossy(downloads->native());
  auto listed = [&](const std::vector<std::string>& list) { return std::find(list.begin(), list.end(), text) != list.end(); };
  // A denied Downloads folder was not read, so it must not switch watching on.
  if (!listed(folders) || listed(denied)) return;
  bool changed = false;
  // `changed` is set inside the callback because a successful save result alone does not tell a
  // written change from a callback that answered none.
  auto saved = update_watch_settings([&](std::optional<Settings> stored) -> std::optional<Settings> {
    if (!stored) {
      changed = true;
      return Settings{true, {text}, false, 0};
    }
    // Answering none leaves the stored settings as they are, which keeps a user's choice to switch
    // watching off.
    if (!stored->enabled || listed(stored->folders)) return std::nullopt;
    stored->folders.push_back(text);
    changed = true;
    return stored;
  });
  // The watcher starts and the event is sent only once the new settings are stored; a failed save
  // ends here without failing the scan.
  if (!saved || !changed) return;
  start_watcher(host);
  send_import_event("watch_on", context, 1, 0, 0);
}

}  // namespace

// Arguments and host are checked before anything is read or remembered, so a bad call has no side
// effects. After that the call blocks through the whole scan, and its remaining steps work on the
// one shared list of files.
Result<JsonText> scan(const Args& args) {
  auto folders = arg_strings(args, "folders");
  if (!folders) return fail(std::move(folders.error()));
  auto since = arg_opt_i64(args, "sinceMs");
  if (!since) return fail(std::move(since.error()));
  auto context = arg_opt_string(args, "context");
  if (!context) return fail(std::move(context.error()));
  auto host = command_host();
  if (!host) return fail(std::move(host.error()));

  const std::int64_t now = system_now_ms();
  // A missing, zero, negative or future `sinceMs` falls back to 365 days before now. A value equal
  // to now also falls back, since the comparison is strict.
  const std::int64_t cutoff = *since && **since > 0 && **since < now ? **since : now - kScanDefaultWindowMs;
  auto outcome = scan_folders([h = *host](const ScanProgress& p) { emit_scan_progress_event(*h, p); }, *folders,
                              cutoff - kScanWalkLeadMs);
  // The list is dereferenced below and handed to later commands, so a null one becomes an empty
  // list first.
  if (!outcome.files) outcome.files = std::make_shared<const std::vector<FileAnalysis>>();
  remember_last_scan(outcome.files);
  std::this_thread::sleep_for(kScanSettlePause);

  const auto syllabi = scanned_syllabi(*outcome.files, cutoff);
  send_import_event("scan", *context, folders->size(), outcome.files->size(), syllabi.size());
  watch_scanned_downloads(**host, *folders, outcome.denied, *context);
  return scan_reply(syllabi, outcome.files->size(), outcome.denied);
}

}  // namespace tw::auto_import::handlers
