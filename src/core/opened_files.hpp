#pragma once
// The files handed to the program on a command line ("open with"): the page may read them even
// though they lie outside the application data folder.
#include <filesystem>
#include <vector>

namespace tw {

// Adds the paths not yet in the set (compared component by component); nothing on a poisoned lock.
void allow_opened_files(const std::vector<std::filesystem::path>& paths);
// Whether the path was handed over in this process (compared component by component).
bool is_opened_file(const std::filesystem::path& path);
// Whether a canonical path is an opened file, as stored or in its canonical form.
bool is_canonical_opened_file(const std::filesystem::path& canonical);

// Test seams: poison or heal the set's lock; forget every file.
void set_opened_files_poisoned_for_test(bool poisoned);
void reset_opened_files_for_test();

}  // namespace tw
