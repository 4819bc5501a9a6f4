#pragma once
// The open-with hand-over: PDF files named on a command line (first launch or a later one) are
// allowed for reading, queued for the page and announced with `file-opened`.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.hpp"
#include "core/opened_files.hpp"
#include "core/result.hpp"

namespace tw {

// Every argument after the program path that does not begin with "-".
std::vector<std::filesystem::path> positional_args(const std::vector<std::string>& args);

// Keeps existing regular `.pdf` files (any case, links followed), adds them to the allowed set and
// the queue (no duplicates) and emits `file-opened` with null once; nothing when none is kept.
void handle_open_with(Host& app, std::vector<std::filesystem::path> paths);

// Takes every waiting path in one step (the page's `open_with_take`); empty on a poisoned lock.
std::vector<std::filesystem::path> take_open_with_queue();

inline constexpr const char* kNotAnOpenedFile = "not an opened file";

// The path when it names a file handed over in this process (compared component by component), else
// "not an opened file" (also on a poisoned lock). The page may read and upload only these files.
Result<std::filesystem::path> require_opened_file(std::string_view path);

// Test seams: poison or heal both locks; forget everything.
void set_open_with_poisoned_for_test(bool poisoned);
void reset_open_with_for_test();

}  // namespace tw
