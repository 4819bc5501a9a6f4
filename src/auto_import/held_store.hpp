#pragma once
// Files of a scan held for course modules the service does not know yet, stored under
// "auto_import.held" until the modules exist; and the making of upload jobs and found picks from
// the items the commands name.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auto_import/analysis.hpp"
#include "auto_import/command_items.hpp"
#include "auto_import/found_list.hpp"
#include "auto_import/found_upload.hpp"
#include "core/result.hpp"

namespace tw::auto_import {

inline constexpr std::string_view HELD_LIST_KEY = "auto_import.held";

struct Held {
  std::string path;
  std::string name;
  std::string ext;
  std::string sha256;
  std::string courseKey;
  std::string moduleTitle;
  std::optional<std::string> kind;
  // The file as it was scanned; none in a list stored before identities were kept.
  std::optional<FileIdentity> identity{};
  bool operator==(const Held&) const = default;
};

// Compact array of objects, every key written (kind null when none), and the identity when known.
std::string held_list_text(const std::vector<Held>& list);
// Objects only; a repeated key, a wrong type, a missing required field or trailing text refuses all.
Result<std::vector<Held>> held_list_from_text(std::string_view text);

// Empty when nothing readable is stored.
std::vector<Held> held_load();
// Replaces the stored list; an empty list deletes the key.
Status held_save(const std::vector<Held>& list);

// The course key, U+001F, then the module title trimmed of white space and lower-cased.
std::string module_key(std::string_view course_key, std::string_view module_title);

// Each item whose id names an analysed file (the first with it) gives one record, in item order.
std::vector<Held> held_from_scan(const std::vector<HoldIn>& items, const std::vector<FileAnalysis>& files);
std::vector<UploadJob> upload_jobs_from_scan(const std::vector<UploadIn>& items, const std::vector<FileAnalysis>& files);
// Held files whose module key is in `modules`, in stored order; a held syllabus gets the title.
std::vector<UploadJob> upload_jobs_from_held(const std::vector<Held>& held, const std::map<std::string, std::string>& modules,
                                             const std::string& syllabus_title);
// Copies of the first found entry with each item's id, with the item's module.
std::vector<Found> found_pick(const std::vector<FoundAdd>& items, const std::vector<Found>& found);

}  // namespace tw::auto_import
