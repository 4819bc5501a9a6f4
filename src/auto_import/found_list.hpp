#pragma once
// What auto-import remembers about the user's files between runs: the found list (files matched to
// a course, waiting to be added or dismissed) and the fingerprints of uploaded and dismissed files.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw::auto_import {

inline constexpr std::string_view FOUND_LIST_KEY = "auto_import.found";
inline constexpr std::string_view UPLOADED_LIST_KEY = "auto_import.uploaded";
inline constexpr std::string_view DISMISSED_LIST_KEY = "auto_import.dismissed";

struct Found {
  std::string id{};  // the first 16 characters of sha256
  std::string path{};
  std::string name{};
  std::string ext{};
  std::uint64_t size = 0;
  std::string sha256{};
  std::string courseId{};
  std::string courseLabel{};
  std::string moduleId{};
  std::string moduleTitle{};
  std::int64_t foundMs = 0;
  bool sure = false;
  std::optional<std::string> serverId{};  // once the service has acknowledged the file
  // The file as it was found; none for an entry the service returned or one stored before identities
  // were kept. Stored, never shown to the page.
  std::optional<FileIdentity> identity{};

  bool operator==(const Found&) const = default;
};

// The stored form: an array of objects, strict (one bad entry refuses the whole list); sure,
// serverId and identity may be missing.
Result<std::vector<Found>> found_list_from_json(std::string_view text);
// One entry as the page sees it: an object with all 13 keys in declared order (serverId null when
// absent).
nlohmann::ordered_json found_json(const Found& found);
// Compact, every entry with all 13 keys in declared order, then its identity when known.
std::string found_list_to_json(const std::vector<Found>& list);

// The stored list in stored order; empty when nothing readable is stored.
std::vector<Found> found_list_load();
Status found_list_save(const std::vector<Found>& list);

// The distinct uploaded fingerprints; empty when nothing readable is stored.
std::unordered_set<std::string> uploaded_set_load();
// The dismissed fingerprints in stored order, repeats kept; empty when nothing readable is stored.
std::vector<std::string> dismissed_load();

enum class TextList { Uploaded, Dismissed };

// Load, change and save under one process-wide lock per value, so that two writers never undo
// each other's change. `change` receives the loaded value and answers the value to save, or none to
// leave the stored value untouched. Never call these while holding the database guard or across a
// service request. With a `generation` (db::scope_generation), the value is saved only while the
// database open then is still the open one; otherwise nothing is written and the answer is
// "db scope changed".
Status update_found_list(const std::function<std::optional<std::vector<Found>>(std::vector<Found>)>& change,
                         std::optional<std::uint64_t> generation = std::nullopt);
Status update_text_list(TextList list,
                        const std::function<std::optional<std::vector<std::string>>(std::vector<std::string>)>& change,
                        std::optional<std::uint64_t> generation = std::nullopt);

}  // namespace tw::auto_import
