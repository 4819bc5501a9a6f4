/*
 * Turns a batch of analysed files into found entries, each tied to a course and module, and then
 * imports, reports or lists them. process_detections drives it: it builds a matcher from the
 * course profiles, drops files already known here or to the service, and places the rest. Sure
 * entries may go straight to an import, and what remains is reported to the service and added to
 * the stored list. One DetectionScope runs through all steps and is checked again after slow ones,
 * so that work begun for one user's database ends once another is opened.
 */
#include "auto_import/found_detection.hpp"

#include <cmath>
#include <unordered_set>

#include "auto_import/announcements.hpp"
#include "auto_import/course_matcher.hpp"
#include "auto_import/course_profiles.hpp"
#include "auto_import/found_list.hpp"
#include "auto_import/import_runner.hpp"
#include "auto_import/remote_classify.hpp"
#include "auto_import/stored_value.hpp"
#include "auto_import/toast_copy.hpp"
#include "core/unicode.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::auto_import {
namespace {

using ShaSet = std::unordered_set<std::string>;

// The batch's work for one user's database: once another one is opened nothing more is sent or written.
struct DetectionScope {
  // Taken when the object is built, so it has to be created before any of the user's data is read;
  // a switch before that would go unnoticed.
  std::uint64_t generation = db::scope_generation();
  bool moved() const { return db::scope_generation() != generation; }
};

// Joins the fingerprints that were uploaded, dismissed or already listed, so that none of them is
// offered again.
ShaSet known_locally() {
  ShaSet known = uploaded_set_load();
  for (auto& sha : dismissed_load()) known.insert(std::move(sha));
  for (auto& entry : found_list_load()) known.insert(std::move(entry.sha256));
  return known;
}

// The fingerprints the service reports as known; none on any failure or unexpected answer.
ShaSet known_to_service(const std::vector<std::string>& unknown) {
  if (unknown.empty()) return {};
  const nlohmann::json body{{"sha256", unknown}};
  auto reply = net::api_request_json("POST", "/documents/auto-import/found/known", &body, true);
  ShaSet known;
  // The checks run left to right: the reply must exist and be an object before its key is looked
  // up, and the key must be there before its type is tested.
  if (!reply || !reply->is_object() || !reply->contains("known") || !(*reply)["known"].is_array()) return known;
  for (const auto& sha : (*reply)["known"])
    if (sha.is_string()) known.insert(sha.get<std::string>());
  return known;
}

CourseMatcher matcher_for(const std::vector<CourseProfile>& profiles, const DocFrequency& frequencies) {
  std::vector<CourseIn> courses;
  // Courses are added in the order of the profiles because the course index of a match is later
  // used as an index into the profiles.
  for (const auto& profile : profiles) courses.push_back(to_course_in(profile));
  return build_course_matcher(std::move(courses), {}, idf_table(frequencies));
}

// Whether any course's evidence reaches the floor (a score that is not a number is passed over).
bool looks_like_course_file(const CourseMatcher& matcher, const FileAnalysis& file) {
  if (matcher.courses.empty()) return false;
  const FileSide side = file_side(matcher, file.name, file.text);
  float best = -1;
  for (std::size_t course = 0; course < matcher.courses.size(); ++course) {
    const float score = course_evidence(matcher, course, side).score;
    // Scores of 0.2, not-a-number and 0.4 leave 0.4 as the best, which is then held against the
    // floor.
    if (!std::isnan(score) && score > best) best = score;
  }
  return best >= COURSE_EVIDENCE_FLOOR;
}

struct Placement {
  std::size_t course = 0;
  std::size_t module = 0;
  bool sure = false;
};

// The course and module of one file: the sure local answer, else the service's, else (when the
// service cannot be asked) the local fallback; none drops the file.
std::optional<Placement> place_file(const CourseMatcher& matcher, const std::vector<CourseProfile>& profiles,
                                    const FileAnalysis& file, const DetectionScope& scope) {
  const auto ranked = rank_courses(matcher, file.name, file.text);
  // A sure course without a module is not enough to settle the file here, as an entry needs both.
  if (ranked && ranked->module_index && ranked->confidence == MatchConfidence::sure)
    return Placement{ranked->course_index, *ranked->module_index, true};
  const auto fallback = match_file(matcher, file.name, file.text);
  // The service is asked only about files with a local match or enough course evidence; others are
  // dropped without being sent.
  if (!fallback && !looks_like_course_file(matcher, file)) return std::nullopt;
  if (scope.moved()) return std::nullopt;
  const auto remote = classify_remote(file, profiles);
  if (remote) {
    // The answer has two levels. An empty outer value means the service could not be asked, and
    // the fallback below applies; an empty inner value means it found no place, and the file is
    // dropped even if a fallback exists.
    if (!*remote) return std::nullopt;
    return Placement{(*remote)->course, (*remote)->module, false};
  }
  if (!fallback || !fallback->module_index) return std::nullopt;
  return Placement{fallback->course_index, *fallback->module_index, false};
}

Found found_entry(const FileAnalysis& file, const CourseProfile& profile, const Placement& placement) {
  // The module index is not checked here, so the caller must have compared it with the size of
  // module_ids.
  const auto& [module_id, module_title] = profile.module_ids[placement.module];
  // The first 16 hexadecimal digits stand for 8 bytes of the content's fingerprint, so copies of
  // one file under different paths get the same id.
  return Found{.id = file.sha256.substr(0, 16),
               .path = utf8_lossy(file.path.native()),
               .name = file.name,
               .ext = file.ext,
               .size = file.size,
               .sha256 = file.sha256,
               .courseId = profile.course.key,
               .courseLabel = profile.label,
               .moduleId = module_id,
               .moduleTitle = module_title,
               .foundMs = system_now_ms(),
               .sure = placement.sure,
               .serverId = std::nullopt,
               .identity = file.identity};
}

// The files of the batch that pass every test, in batch order, as found entries.
std::vector<Found> new_entries(const std::vector<FileAnalysis>& batch, const std::vector<CourseProfile>& profiles,
                               const CourseMatcher& matcher, const DetectionScope& scope) {
  const ShaSet known = known_locally();
  std::vector<std::string> unknown;
  for (const auto& file : batch)
    if (!known.contains(file.sha256)) unknown.push_back(file.sha256);
  if (scope.moved()) return {};
  ShaSet skip = known_to_service(unknown);
  skip.insert(known.begin(), known.end());

  std::vector<Found> entries;
  ShaSet seen;
  for (const auto& file : batch) {
    // Of several files with equal content the first one counts. In a batch with fingerprints A, B,
    // A the third file is skipped, even when the first was not placed.
    if (skip.contains(file.sha256) || !seen.insert(file.sha256).second) continue;
    if (is_found_score(file.score)) continue;
    // A PDF with exactly the greatest number of pages still passes. This and the tests above come
    // before place_file because that may call the service.
    if (file.ext == "pdf" && file.pages > DETECTION_MAX_PDF_PAGES) continue;
    const auto placement = place_file(matcher, profiles, file, scope);
    // place_file may wait on the network, and its empty answer can also mean that the database
    // changed, so the whole batch is given up here.
    if (scope.moved()) return {};
    if (!placement || placement->course >= profiles.size()) continue;
    const CourseProfile& profile = profiles[placement->course];
    if (placement->module >= profile.module_ids.size()) continue;
    entries.push_back(found_entry(file, profile, *placement));
  }
  return entries;
}

// With automatic adding, the sure entries go to an import; answers what is left to list: the
// others, or every entry (sure ones first) when the import cannot start.
std::vector<Found> import_sure_entries(Host& host, std::vector<Found> entries) {
  std::vector<Found> sure, others;
  for (auto& entry : entries) (entry.sure ? sure : others).push_back(std::move(entry));
  if (sure.empty()) return others;
  // The entries are passed without a move because they are needed again below if the import does
  // not start.
  if (import_found(host, sure, std::nullopt)) return others;
  sure.insert(sure.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return sure;
}

void notify_found(Host& host, const std::vector<Found>& entries) {
  // The entries must not be empty, since the texts are filled from the first one; the caller
  // returns early in that case.
  const Copy copy = current_toast_copy();
  const bool one = entries.size() == 1;
  (void)host.show_notification(fill_toast_template(entries.size(), one ? copy.title : copy.titleMany, entries.front()),
                               fill_toast_template(entries.size(), one ? copy.body : copy.bodyMany, entries.front()));
  host.emit("notification:new", {{"id", 0}, {"route", "/auto-import/found"}, {"kind", "files_found"}});
}

// Appends the entries whose fingerprint is not listed yet (a replaced watcher may still be finishing
// the same files) and emits "auto-import-found" with the list as built, saved or not.
void list_found(Host& host, const std::vector<Found>& entries, const DetectionScope& scope) {
  std::size_t count = 0;
  std::vector<Found> appended;
  (void)update_found_list(
      [&](std::vector<Found> list) -> std::optional<std::vector<Found>> {
        ShaSet listed;
        for (const auto& stored : list) listed.insert(stored.sha256);
        // Starts afresh on each run of the callback, so that a repeated run could not add the same
        // entries twice.
        appended.clear();
        for (const auto& entry : entries)
          if (listed.insert(entry.sha256).second) appended.push_back(entry);
        list.insert(list.end(), appended.begin(), appended.end());
        count = list.size();
        return list;
      },
      scope.generation);
  if (appended.empty() || scope.moved()) return;
  nlohmann::ordered_json added = nlohmann::ordered_json::array();
  for (const auto& entry : appended)
    added.push_back({{"name", entry.name}, {"courseLabel", entry.courseLabel}, {"moduleTitle", entry.moduleTitle}});
  nlohmann::ordered_json payload;
  // The count covers the whole list and "new" just the additions: with three entries stored and
  // two appended it is 5, beside two items.
  payload["count"] = count;
  payload["new"] = std::move(added);
  host.emit_text("auto-import-found", JsonText{compact_json(payload)});
}

}  // namespace

void process_detections(Host& host, std::vector<FileAnalysis> batch, const DocFrequency& frequencies, bool enabled,
                        bool auto_add) {
  if (!enabled) return;
  // Created before the profiles are read, so that a switch of database during that read is caught
  // by the next check.
  const DetectionScope scope;
  const std::vector<CourseProfile> profiles = course_profiles();
  if (profiles.empty() || scope.moved()) return;
  const CourseMatcher matcher = matcher_for(profiles, frequencies);

  std::vector<Found> entries = new_entries(batch, profiles, matcher, scope);
  if (entries.empty() || scope.moved()) return;
  if (auto_add) {
    entries = import_sure_entries(host, std::move(entries));
    if (entries.empty()) return;
  }
  if (scope.moved()) return;

  auto ids = report_found(entries, true);
  if (scope.moved()) return;
  if (ids) {
    // After a successful report, an entry for which no server id can be attached is dropped and
    // never listed.
    std::erase_if(entries, [&ids](Found& entry) { return !attach_server_id(*ids, entry); });
    if (entries.empty()) return;
  } else {
    // The local notification is shown only when the report gave no ids; the entries are then
    // listed without server ids.
    notify_found(host, entries);
  }
  list_found(host, entries, scope);
}

}  // namespace tw::auto_import
