#pragma once
// The `twfile` scheme: regular files below the application data folder (its logs folder excepted) for
// the main window's own page, with byte ranges. Every answer is a sandboxed, unsniffed document;
// refusals and failures go to stderr and to logs/twfile.log, control bytes escaped.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/own_files.hpp"
#include "shell/scheme.hpp"

namespace tw {

inline constexpr std::uint64_t kMaxTwfileRangeBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxTwfileLogBytes = 512 * 1024;
// Whole-file answers above this size are streamed from the open file instead of read into memory.
inline constexpr std::uint64_t kTwfileStreamAbove = 8 * 1024 * 1024;

// Registered for the scheme: answers on the blocking pool.
void serve_twfile_request(SchemeRequest request, SchemeResponder respond);

SchemeResponse handle_twfile_request(bool from_main_window, const SchemeRequest& request);

// The first range of a `Range` value as (start, inclusive end), or none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range_header(std::string_view value, std::uint64_t total);

std::string content_type_for_path(const std::filesystem::path& path);

// DATA_ROOT, then APPDATA's application folder when it differs, as held open (data_folder_named);
// each only while it may serve as the data folder.
std::vector<OpenedFolder> twfile_folders();
// Their paths, in order.
std::vector<std::filesystem::path> twfile_roots(const std::vector<OpenedFolder>& folders = twfile_folders());

// "[twfile] " + message on stderr, and a timestamped line in the first root's logs/twfile.log.
void append_log_line(std::string_view message);

}  // namespace tw
