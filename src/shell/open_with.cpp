/*
 * Filters paths named on a command line, registers them as opened files and holds them until the
 * page collects them. handle_open_with fills the queue and emits the event, and
 * take_open_with_queue empties it. require_opened_file asks the separate set of opened files, so a
 * path already taken from the queue can still be accepted.
 */
#include "shell/open_with.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "core/opened_files.hpp"
#include "core/path_compare.hpp"
#include "core/poison.hpp"
#include "json/json.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct PathList {
  PoisonableMutex lock;
  std::vector<fs::path> paths;
};
PathList& queue() {
  static auto* l = new PathList;  // never destroyed: readers may run during exit
  return *l;
}

bool has_pdf_extension(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".pdf", has no extension; "a.PDF" passes through
  // the lowercasing below.
  if (name == ".." || dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "pdf";
}

bool names_regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool contains(const std::vector<fs::path>& list, const fs::path& p) {
  return std::any_of(list.begin(), list.end(), [&](const fs::path& q) { return same_path(p, q); });
}

}  // namespace

std::vector<fs::path> positional_args(const std::vector<std::string>& args) {
  std::vector<fs::path> out;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (!args[i].starts_with('-')) out.emplace_back(args[i]);
  return out;
}

void handle_open_with(Host& app, std::vector<fs::path> paths) {
  std::erase_if(paths, [](const fs::path& p) { return !has_pdf_extension(p) || !names_regular_file(p); });
  if (paths.empty()) return;
  // Done before queueing and the event, so a page that reacts at once finds its files already
  // allowed.
  allow_opened_files(paths);
  {
    auto& waiting = queue();
    PoisonGuard guard(waiting.lock);
    if (!guard.poisoned())
      for (auto& p : paths)
        if (!contains(waiting.paths, p)) waiting.paths.push_back(std::move(p));
  }
  // Sent after the lock is released, so a receiver may take the queue at once. It is sent even
  // when the paths were already waiting.
  app.emit("file-opened", nullptr);
}

std::vector<fs::path> take_open_with_queue() {
  auto& waiting = queue();
  PoisonGuard guard(waiting.lock);
  if (guard.poisoned()) return {};
  // Leaves an empty list behind, so a second call does not return the same paths.
  return std::exchange(waiting.paths, {});
}

Result<fs::path> require_opened_file(std::string_view path) {
  fs::path wanted{std::string(path)};
  if (!is_opened_file(wanted)) return fail(kNotAnOpenedFile);
  return wanted;
}

void set_open_with_poisoned_for_test(bool poisoned) {
  set_opened_files_poisoned_for_test(poisoned);
  if (poisoned) queue().lock.poison();
  else queue().lock.clear_poison_for_test();
}

void reset_open_with_for_test() {
  reset_opened_files_for_test();
  // Locks the mutex directly, with no poison check, so the list is cleared in either state.
  std::lock_guard lock(queue().lock.raw());
  queue().paths.clear();
}

}  // namespace tw
