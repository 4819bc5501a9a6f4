#pragma once
// The shared corpus of real files and the sample of it the test command runs. The full corpus runs
// under the ctest label `corpus` (TW_CORPUS_FULL=1); otherwise every k-th file of each folder runs,
// k growing as cores shrink, so every folder stays covered within the test command's time budget.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <string>
#include <system_error>
#include <vector>

namespace corpus {

// The corpus sits beside the source tree; TW_SOURCE_DIR, when set, names that tree instead.
inline std::filesystem::path pdf_dir(const std::filesystem::path& source_dir = ".") {
    const char* root = std::getenv("TW_SOURCE_DIR");
    return (root ? std::filesystem::path(root) : source_dir) / ".." / "shared" / "corpus" / "pdf";
}

// The passwords of the encrypted corpus files that have one, by file name.
inline std::map<std::string, std::string> pdf_passwords() {
    std::map<std::string, std::string> passwords;
    std::ifstream in(pdf_dir() / "pdfjs-passwords.tsv");
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && line.substr(0, tab) != "file") passwords[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return passwords;
}

// Every PDF file of the corpus, sorted; empty when the corpus is absent.
inline std::vector<std::filesystem::path> all_pdf_files(const std::filesystem::path& source_dir = ".") {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pdf_dir(source_dir), ec))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The cores this process may run on: the affinity mask, which `taskset` and container limits set,
// rather than every core the machine has.
inline unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// How many files apart the sampled ones stand: TW_CORPUS_STRIDE when set, 1 for a full run,
// else `cost` (a test's relative price per file) spread over the machine's cores. Below eight
// cores fewer tests also run at once, so the stride grows with the shortfall a second time.
inline std::size_t sample_stride(std::size_t cost) {
    if (const char* full = std::getenv("TW_CORPUS_FULL"); full && *full == '1') return 1;
    if (const char* text = std::getenv("TW_CORPUS_STRIDE")) return std::max(1, std::atoi(text));
    const std::size_t cores = usable_cores();
    const std::size_t shortfall = cores < 8 ? 8 / cores : 1;
    return std::max<std::size_t>(1, (cost * shortfall + cores - 1) / cores);
}

// Every stride-th file of each folder (its first file always), in path order.
inline std::vector<std::filesystem::path> sample(const std::vector<std::filesystem::path>& files, std::size_t stride) {
    std::map<std::filesystem::path, std::size_t> seen_in_folder;
    std::vector<std::filesystem::path> picked;
    for (const auto& file : files)
        if (seen_in_folder[file.parent_path()]++ % stride == 0) picked.push_back(file);
    return picked;
}

// The corpus files a test runs: all of them under the `corpus` label, a per-folder sample otherwise.
inline std::vector<std::filesystem::path> pdf_sample(std::size_t cost) {
    return sample(all_pdf_files(), sample_stride(cost));
}

}  // namespace corpus
