#pragma once
// The files handed to the program on a command line ("open with"): the page may read them even
// though they lie outside the application data folder.
#include <filesystem>
#include <optional>
#include <vector>

#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw {

// Adds the paths not yet in the set (compared component by component), each with the identity of the
// file it names then (links followed); nothing on a poisoned lock.
void allow_opened_files(const std::vector<std::filesystem::path>& paths);
// Whether the path was handed over in this process (compared component by component).
bool is_opened_file(const std::filesystem::path& path);
// The identity its file had when handed over; none when it was not handed over or could not be
// examined then.
std::optional<FileIdentity> opened_file_identity(const std::filesystem::path& path);
struct HandedOverFile {
  std::filesystem::path canonical;  // where the path leads now
  FileIdentity identity;            // the file it named when handed over
};
// For reading a handed-over file only while it is still that file: open `canonical` with
// open_same_file. "the file changed since it was chosen" when there is no identity to compare with.
Result<HandedOverFile> handed_over_file(const std::filesystem::path& path);
// Whether a canonical path is an opened file, as stored or in its canonical form.
bool is_canonical_opened_file(const std::filesystem::path& canonical);

// Test seams: poison or heal the set's lock; forget every file.
void set_opened_files_poisoned_for_test(bool poisoned);
void reset_opened_files_for_test();

}  // namespace tw
