#pragma once
// The shared corpus files for benchmarks, largest first; empty when the corpus is absent.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "../tests/corpus/corpus_sample.hpp"

namespace bench {

inline std::vector<std::filesystem::path> corpus_files_by_size(const std::filesystem::path& source_dir) {
    auto files = corpus::all_pdf_files(source_dir);
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) > std::filesystem::file_size(b);
    });
    return files;
}

}  // namespace bench
