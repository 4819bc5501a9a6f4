/*
 * Keeps the remembered folders as JSON in one file and builds the list of folders on offer.
 * Loading parses the text into entries, and saving turns the entries back into text that replaces
 * the file by a rename. folder_store_update joins both under a mutex, while folder_store_load
 * alone takes no lock and relies on the rename to see a whole file. folder_status_list asks the
 * platform for the three known folders and takes the custom ones from the store.
 */
#include "auto_import/folder_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "auto_import/stored_value.hpp"
#include "core/globals.hpp"
#include "core/json_read.hpp"
#include "core/os_error.hpp"
#include "core/unicode.hpp"
#include "core/whole_file.hpp"
#include "json/json.hpp"
#include "platform/known_folders.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;

constexpr json::Field kStoreFields[] = {{"folders", true}};
// The order matters: read_saved_folder switches on the position of a field in this array. The flag
// marks a field that may be missing, as folder_store_text leaves out an empty bookmark.
constexpr json::Field kSavedFields[] = {{"kind"}, {"path"}, {"bookmark", true}};

std::mutex& folder_store_lock() {
  static std::mutex lock;
  return lock;
}

FolderKind read_folder_kind(json::In& in) {
  const std::string text = in.string();
  for (auto kind : {FolderKind::downloads, FolderKind::documents, FolderKind::desktop, FolderKind::custom})
    if (folder_kind_text(kind) == text) return kind;
  // Nothing is returned after this call, so in.fail has to leave the function by itself.
  in.fail("unknown variant `" + text + "`, expected one of `downloads`, `documents`, `desktop`, `custom`");
}

Saved read_saved_folder(json::In& in) {
  Saved saved;
  in.record("struct Saved", kSavedFields, false, [&](std::size_t field) {
    switch (field) {
      case 0: saved.kind = read_folder_kind(in); break;
      case 1: saved.path = in.string(); break;
      // A null bookmark reads the same as a missing one, and the next save then leaves the key
      // out.
      case 2: if (!in.take_null()) saved.bookmark = in.string(); break;
    }
  });
  return saved;
}

// Writes `text` to a temporary file beside `target` and renames it over, so a reader never sees half
// a file.
Status replace_folder_store_file(const fs::path& target, const std::string& text) {
  // The temporary file lies in the target's own directory because a rename replaces a file in one
  // step only within one file system.
  std::string temp = target.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(os_error_text(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The code is kept first because close and unlink may overwrite errno.
      const int code = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(os_error_text(code));
    }
    // A write may take fewer bytes than asked: if 100 of 250 are taken, the next round starts at
    // byte 100 with 150 left.
    written += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; the store is an ordinary file of the data root.
  ::fchmod(fd, 0644);
  // Some write errors are reported only by close, so the old store is replaced only after close
  // has succeeded. On either failure the temporary file is removed and the old store stays as it
  // was.
  if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  }
  return {};
}

Result<fs::path> folder_store_path() {
  auto root = data_root();
  if (!root) return fail(std::move(root.error()));
  return *root / FOLDER_STORE_FILE;
}

bool is_folder_directory(const fs::path& path) {
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as not existing instead of
  // throwing.
  return fs::is_directory(path, ec);
}

FolderStatus offered_folder_status(FolderKind kind, std::string path_text, const fs::path& path) {
  FolderStatus status{kind, std::move(path_text), "", is_folder_directory(path)};
  status.name = offered_folder_name(status.path);
  return status;
}

}  // namespace

std::string_view folder_kind_text(FolderKind kind) {
  switch (kind) {
    case FolderKind::downloads: return "downloads";
    case FolderKind::documents: return "documents";
    case FolderKind::desktop: return "desktop";
    case FolderKind::custom: break;
  }
  return "custom";
}

FolderKind requested_folder_kind(std::string_view text) {
  for (auto kind : {FolderKind::downloads, FolderKind::documents, FolderKind::desktop})
    if (folder_kind_text(kind) == text) return kind;
  return FolderKind::custom;
}

std::string folder_store_text(const std::vector<Saved>& folders) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& saved : folders) {
    nlohmann::ordered_json entry;
    entry["kind"] = folder_kind_text(saved.kind);
    entry["path"] = saved.path;
    if (saved.bookmark) entry["bookmark"] = *saved.bookmark;
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json store;
  store["folders"] = std::move(list);
  // The replace handler puts a substitute character for bytes that are not valid UTF-8, where the
  // default handler would make dump throw.
  return store.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<Saved>> folder_store_from_text(std::string_view text) {
  std::vector<Saved> folders;
  auto read = json::read_text(text, [&](json::In& in) {
    in.record("struct Store", kStoreFields, false, [&](std::size_t) { in.array([&] { folders.push_back(read_saved_folder(in)); }); });
  });
  if (!read) return fail(std::move(read.error()));
  return folders;
}

std::vector<Saved> folder_store_load() {
  auto path = folder_store_path();
  if (!path) return {};
  const auto text = read_whole_file<std::string>(*path, kMaxDataFileBytes);
  if (!text) return {};
  // A text that fails to parse gives an empty list, even if some entries were read before the
  // error.
  return folder_store_from_text(*text).value_or(std::vector<Saved>{});
}

Status folder_store_save(const std::vector<Saved>& folders) {
  auto path = folder_store_path();
  if (!path) return fail("no app data dir");
  return replace_folder_store_file(*path, folder_store_text(folders));
}

Status folder_store_update(const std::function<std::vector<Saved>(std::vector<Saved>)>& change) {
  // The change runs under a mutex that is not recursive, so it must not call folder_store_update
  // itself.
  return update_stored(folder_store_lock(), folder_store_load,
                       [&](std::vector<Saved> folders) { return std::optional(change(std::move(folders))); },
                       folder_store_save);
}

std::optional<fs::path> known_folder_path(FolderKind kind, platform::FolderReading reading) {
  switch (kind) {
    case FolderKind::downloads: return platform::known_folder(platform::KnownFolder::Downloads, reading);
    case FolderKind::documents: return platform::known_folder(platform::KnownFolder::Documents, reading);
    case FolderKind::desktop: return platform::known_folder(platform::KnownFolder::Desktop, reading);
    case FolderKind::custom: break;
  }
  return std::nullopt;
}

std::string offered_folder_name(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  // The bound includes path.size() so that an empty last component is visited too; the step past
  // the end then stops the loop. "/home/ann/Docs/" yields "", "home", "ann", "Docs" and "", which
  // leaves "Docs", while "a/.." ends on ".." and gives back the whole text.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::string(path);
  return std::string(last);
}

std::vector<FolderStatus> folder_status_list(platform::FolderReading reading) {
  const auto stored = folder_store_load();
  std::vector<FolderStatus> list;
  for (auto kind : {FolderKind::downloads, FolderKind::documents, FolderKind::desktop})
    if (auto path = known_folder_path(kind, reading)) list.push_back(offered_folder_status(kind, utf8_lossy(path->native()), *path));
  for (const auto& saved : stored)
    if (saved.kind == FolderKind::custom) list.push_back(offered_folder_status(FolderKind::custom, saved.path, fs::path(saved.path)));
  return list;
}

std::string folder_status_json(const FolderStatus& status) {
  nlohmann::ordered_json o;
  o["kind"] = folder_kind_text(status.kind);
  o["path"] = status.path;
  o["name"] = status.name;
  o["exists"] = status.exists;
  o["granted"] = status.granted;
  o["needsPicker"] = status.needsPicker;
  return compact_json(o);
}

}  // namespace tw::auto_import
