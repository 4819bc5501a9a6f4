#pragma once
// The shared corpus files for benchmarks, largest first; empty when the corpus is absent.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The corpus sits beside the source tree; TW_SOURCE_DIR, when set, names that tree instead.
inline std::vector<std::filesystem::path> corpus_files_by_size(const std::string& source_dir) {
    const char* overridden = std::getenv("TW_SOURCE_DIR");
    const auto root = std::filesystem::path(overridden ? overridden : source_dir) / ".." / "shared" / "corpus" / "pdf";
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) > std::filesystem::file_size(b);
    });
    return files;
}

}  // namespace bench
