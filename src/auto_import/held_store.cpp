/*
 * Keeps records of scanned files as JSON text under one key and turns scanned, held or found
 * entries into upload jobs or picks. Records go out through held_list_text and come back through
 * read_held, so the two must agree on keys and types. Held files meet their modules through
 * module_key, which has to build both the map handed to upload_jobs_from_held and the key looked
 * up in it. The functions that make lists skip an item without a match instead of failing.
 */
#include "auto_import/held_store.hpp"

#include "auto_import/last_scan.hpp"
#include "auto_import/stored_value.hpp"
#include "core/json_or_null.hpp"
#include "core/unicode.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::auto_import {
namespace {

// A field's position here is the number the switch in read_held receives, so a key added or moved
// needs the same change there. The two marked true are the ones Held keeps as optionals.
constexpr json::Field kHeldFields[] = {{"path"},     {"name"},        {"ext"},         {"sha256"},
                                       {"courseKey"}, {"moduleTitle"}, {"kind", true}, {"identity", true}};

Held read_held(json::In& in) {
  Held held;
  in.record("struct Held", kHeldFields, false, [&](std::size_t field) {
    switch (field) {
      case 0: held.path = in.string(); break;
      case 1: held.name = in.string(); break;
      case 2: held.ext = in.string(); break;
      case 3: held.sha256 = in.string(); break;
      case 4: held.courseKey = in.string(); break;
      case 5: held.moduleTitle = in.string(); break;
      // held_list_text writes null for a missing kind; taking that null leaves the optional empty.
      case 6: if (!in.take_null()) held.kind = in.string(); break;
      case 7: held.identity = read_identity(in); break;
    }
  });
  return held;
}

UploadJob scan_upload_job(const FileAnalysis& file, std::string module_id) {
  return {utf8_lossy(file.path.native()), file.name, file.ext, file.sha256, std::move(module_id), std::nullopt,
          file.identity};
}

}  // namespace

// The ordered JSON type keeps keys in the order they are assigned. A missing kind is still
// written, as null, while a missing identity leaves its key out.
std::string held_list_text(const std::vector<Held>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& held : list) {
    nlohmann::ordered_json o;
    o["path"] = held.path;
    o["name"] = held.name;
    o["ext"] = held.ext;
    o["sha256"] = held.sha256;
    o["courseKey"] = held.courseKey;
    o["moduleTitle"] = held.moduleTitle;
    o["kind"] = ordered_json_or_null(held.kind);
    if (held.identity) o["identity"] = identity_json(*held.identity);
    out.push_back(std::move(o));
  }
  return compact_json(out);
}

// Records gather in a local list that is handed out only when the whole text was read, so one bad
// record loses the good ones before it too.
Result<std::vector<Held>> held_list_from_text(std::string_view text) {
  std::vector<Held> list;
  auto read = json::read_text(text, [&](json::In& in) { in.array([&] { list.push_back(read_held(in)); }); });
  if (!read) return fail(std::move(read.error()));
  return list;
}

// A failed read, an absent key and text that does not parse all end as an empty list, so callers
// cannot tell them apart.
std::vector<Held> held_load() {
  auto stored = db::kv_get(HELD_LIST_KEY);
  if (!stored || !*stored) return {};
  return held_list_from_text(**stored).value_or(std::vector<Held>{});
}

Status held_save(const std::vector<Held>& list) {
  if (list.empty()) return db::kv_delete(HELD_LIST_KEY);
  return db::kv_set(HELD_LIST_KEY, held_list_text(list));
}

// Course "c1" with title " Week 1 " gives "c1", U+001F, "week 1". The separator keeps "ab" + "c"
// apart from "a" + "bc". The course key itself is neither trimmed nor lower-cased, so it must
// match exactly.
std::string module_key(std::string_view course_key, std::string_view module_title) {
  std::string key(course_key);
  key += '\x1f';
  key += lower_full(trim_white_space(module_title));
  return key;
}

std::vector<Held> held_from_scan(const std::vector<HoldIn>& items, const std::vector<FileAnalysis>& files) {
  std::vector<Held> out;
  for (const auto& item : items)
    if (const auto* file = scanned_file_by_id(files, item.id))
      out.push_back({utf8_lossy(file->path.native()), file->name, file->ext, file->sha256, item.courseKey,
                     item.moduleTitle, item.kind, file->identity});
  return out;
}

std::vector<UploadJob> upload_jobs_from_scan(const std::vector<UploadIn>& items, const std::vector<FileAnalysis>& files) {
  std::vector<UploadJob> out;
  for (const auto& item : items)
    if (const auto* file = scanned_file_by_id(files, item.id)) out.push_back(scan_upload_job(*file, item.moduleId));
  return out;
}

std::vector<UploadJob> upload_jobs_from_held(const std::vector<Held>& held, const std::map<std::string, std::string>& modules,
                                             const std::string& syllabus_title) {
  std::vector<UploadJob> out;
  for (const auto& h : held) {
    auto module = modules.find(module_key(h.courseKey, h.moduleTitle));
    if (module == modules.end()) continue;
    std::optional<std::string> title;
    // An empty kind compares unequal to the text, so only a file held as exactly "syllabus"
    // carries the title.
    if (h.kind == "syllabus") title = syllabus_title;
    out.push_back({h.path, h.name, h.ext, h.sha256, module->second, std::move(title), h.identity});
  }
  return out;
}

// Ids found nowhere are skipped, and the inner break stops at the first entry with the id. The
// item's module replaces the one stored in the copy; the found list itself is not touched.
std::vector<Found> found_pick(const std::vector<FoundAdd>& items, const std::vector<Found>& found) {
  std::vector<Found> out;
  for (const auto& item : items) {
    for (const auto& entry : found) {
      if (entry.id != item.id) continue;
      out.push_back(entry);
      out.back().moduleId = item.moduleId;
      break;
    }
  }
  return out;
}

}  // namespace tw::auto_import
