/*
 * Keeps the found list and the two fingerprint lists as JSON text, each under its own key of the
 * key-value store. Loading runs the text through the strict reader, and a value that cannot be
 * read counts as empty. The update functions hand update_stored a mutex, a loader, the caller's
 * change and a saver that checks the database generation. found_list_save writes directly, without
 * that mutex or check.
 */
#include "auto_import/found_list.hpp"

#include "auto_import/stored_value.hpp"
#include "core/json_or_null.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::auto_import {
namespace {

// The position in this table is the number the switch in read_found receives, so a field added or
// moved here needs the same change there. Entries marked true may be missing from the stored
// object.
constexpr json::Field kFoundFields[] = {
    {"id"},         {"path"},        {"name"},     {"ext"},          {"size"},          {"sha256"},
    {"courseId"},   {"courseLabel"}, {"moduleId"}, {"moduleTitle"},  {"foundMs"},       {"sure", true},
    {"serverId", true}, {"identity", true},
};

// A field missing from the object keeps its default from Found: sure stays false, serverId and
// identity stay none.
Found read_found(json::In& in) {
  Found found;
  in.record("struct Found", kFoundFields, false, [&](std::size_t field) {
    switch (field) {
      case 0: found.id = in.string(); break;
      case 1: found.path = in.string(); break;
      case 2: found.name = in.string(); break;
      case 3: found.ext = in.string(); break;
      case 4: found.size = in.u64(); break;
      case 5: found.sha256 = in.string(); break;
      case 6: found.courseId = in.string(); break;
      case 7: found.courseLabel = in.string(); break;
      case 8: found.moduleId = in.string(); break;
      case 9: found.moduleTitle = in.string(); break;
      case 10: found.foundMs = in.i64(); break;
      case 11: found.sure = in.boolean(); break;
      // found_json writes an absent serverId as null, so null has to read back as none for a saved
      // list to load again.
      case 12: if (!in.take_null()) found.serverId = in.string(); break;
      case 13: found.identity = read_identity(in); break;
    }
  });
  return found;
}

std::string_view key_of(TextList list) { return list == TextList::Uploaded ? UPLOADED_LIST_KEY : DISMISSED_LIST_KEY; }

// A static inside a function is created once, on first use and thread-safely, so all callers share
// the same mutex.
std::mutex& found_list_lock() {
  static std::mutex lock;
  return lock;
}

// One mutex for each list, so recording an upload does not wait for a dismissal being saved.
std::mutex& text_list_lock(TextList list) {
  static std::mutex uploaded;
  static std::mutex dismissed;
  return list == TextList::Uploaded ? uploaded : dismissed;
}

// The stored text list; empty when absent, unreadable or not an array of strings.
std::vector<std::string> text_list_load(TextList list) {
  // There are two layers to check before the text: the outer one is the outcome of the read, the
  // inner one the value, which may be absent.
  const auto text = db::kv_get(key_of(list));
  if (!text || !*text) return {};
  std::vector<std::string> values;
  const auto read = json::read_text(**text, [&](json::In& in) { values = read_string_list(in); });
  if (!read) return {};
  return values;
}

}  // namespace

// The order of the assignments is the order of the keys. Both the stored form and the page's reply
// start from this object and append their own keys after it.
nlohmann::ordered_json found_json(const Found& found) {
  nlohmann::ordered_json out;
  out["id"] = found.id;
  out["path"] = found.path;
  out["name"] = found.name;
  out["ext"] = found.ext;
  out["size"] = found.size;
  out["sha256"] = found.sha256;
  out["courseId"] = found.courseId;
  out["courseLabel"] = found.courseLabel;
  out["moduleId"] = found.moduleId;
  out["moduleTitle"] = found.moduleTitle;
  out["foundMs"] = found.foundMs;
  out["sure"] = found.sure;
  out["serverId"] = ordered_json_or_null(found.serverId);
  return out;
}

// Entries are collected while the array is being read, so a failure at the third leaves two in the
// local list; returning the error discards them.
Result<std::vector<Found>> found_list_from_json(std::string_view text) {
  std::vector<Found> list;
  const auto read = json::read_text(text, [&](json::In& in) { in.array([&] { list.push_back(read_found(in)); }); });
  if (!read) return fail(read.error());
  return list;
}

std::string found_list_to_json(const std::vector<Found>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const Found& found : list) {
    nlohmann::ordered_json stored = found_json(found);
    // Added here and not in found_json, because that object also goes to the page.
    if (found.identity) stored["identity"] = identity_json(*found.identity);
    out.push_back(std::move(stored));
  }
  return compact_json(out);
}

// Failures are not reported: a caller cannot tell an unreadable value from an empty list, and a
// change function passed to update_found_list must cope with an empty list.
std::vector<Found> found_list_load() {
  const auto text = db::kv_get(FOUND_LIST_KEY);
  if (!text || !*text) return {};
  auto list = found_list_from_json(**text);
  if (!list) return {};
  return std::move(*list);
}

Status found_list_save(const std::vector<Found>& list) { return db::kv_set(FOUND_LIST_KEY, found_list_to_json(list)); }

// Building the set merges repeats, so its size can be below the stored count.
std::unordered_set<std::string> uploaded_set_load() {
  auto values = text_list_load(TextList::Uploaded);
  return {std::make_move_iterator(values.begin()), std::make_move_iterator(values.end())};
}

std::vector<std::string> dismissed_load() { return text_list_load(TextList::Dismissed); }

Status update_found_list(const std::function<std::optional<std::vector<Found>>(std::vector<Found>)>& change,
                         std::optional<std::uint64_t> generation) {
  return update_stored(found_list_lock(), found_list_load, change, [generation](const std::vector<Found>& list) {
    return save_in_scope(FOUND_LIST_KEY, found_list_to_json(list), generation);
  });
}

Status update_text_list(TextList list,
                        const std::function<std::optional<std::vector<std::string>>(std::vector<std::string>)>& change,
                        std::optional<std::uint64_t> generation) {
  // The loader and the saver both capture the list kind, so the mutex, the key read and the key
  // written belong to the same list.
  return update_stored(
      text_list_lock(list), [list] { return text_list_load(list); }, change,
      [list, generation](const std::vector<std::string>& values) {
        return save_in_scope(key_of(list), compact_json(nlohmann::ordered_json(values)), generation);
      });
}

}  // namespace tw::auto_import
