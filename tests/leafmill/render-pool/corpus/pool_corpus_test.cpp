// `weft pool` over the shared corpus: every file that opens answers one line per page, never
// crashes or hangs, and four workers draw every page exactly as one does. Runs in parallel with a
// per-file limit, over the corpus sample (the whole corpus under the ctest label `corpus`).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corpus/corpus_sample.hpp"
#include "json/json.hpp"
#include "support/program_path.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFileLimitSeconds = 300;
// How many cores' worth of files apart the sample stands: every page runs twice under the sanitizers.
constexpr std::size_t kCostPerFile = 192;

struct Run {
    int status = -1;
    std::vector<std::string> lines;
};

Run run(const std::string& command) {
    Run result;
    FILE* pipe = popen((command + " 2>/dev/null; echo \"status $?\"").c_str(), "r");
    if (!pipe) return result;
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    for (std::size_t pos = 0; pos < out.size();) {
        auto end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        result.lines.push_back(out.substr(pos, end - pos));
        pos = end + 1;
    }
    if (!result.lines.empty() && result.lines.back().starts_with("status ")) {
        result.status = std::atoi(result.lines.back().c_str() + 7);
        result.lines.pop_back();
    }
    return result;
}

// The page limit is the file's: a busy machine stretches a page past the pool's own limit in one run
// and not the other, and a skipped page says nothing about how four workers draw it. A page that never
// ends still shows, as the file's time limit.
std::string pool_command(const fs::path& file, int threads) {
    const std::string limit = std::to_string(kFileLimitSeconds);
    return tw::test::kWithoutExitLeakCheck + "timeout " + limit + " " + tw::test::program_path("weft") + " pool '" + file.string() +
           "' --threads " + std::to_string(threads) + " --time-limit " + limit;
}

// The problems of one file, empty when it behaves.
std::vector<std::string> check_file(const fs::path& file) {
    const auto pages = run("timeout 60 " + tw::test::program_path("weft") + " pages '" + file.string() + "'");
    if (pages.status != 0) return {};  // the file does not open
    const auto four = run(pool_command(file, 4));
    const auto one = run(pool_command(file, 1));
    std::vector<std::string> problems;
    const std::string name = file.filename().string();
    for (const auto* result : {&four, &one})
        if (result->status != 0) problems.push_back(name + ": status " + std::to_string(result->status) + (result->status == 124 ? " (time limit)" : ""));
    if (!problems.empty()) return problems;
    if (four.lines.size() != pages.lines.size() || one.lines.size() != pages.lines.size())
        return {name + ": " + std::to_string(four.lines.size()) + " and " + std::to_string(one.lines.size()) + " lines for " +
                std::to_string(pages.lines.size()) + " pages"};
    for (std::size_t i = 0; i < pages.lines.size(); ++i) {
        const auto a = nlohmann::json::parse(four.lines[i]), b = nlohmann::json::parse(one.lines[i]);
        if (a["page"] != i + 1) problems.push_back(name + ": line " + std::to_string(i + 1) + " is page " + a["page"].dump());
        if (a["sha256"] != b["sha256"] || a["message"] != b["message"] || a["width"] != b["width"])
            problems.push_back(name + " page " + std::to_string(i + 1) + ": " + four.lines[i] + " vs " + one.lines[i]);
    }
    return problems;
}

TEST(PoolCorpus, FourWorkersDrawEveryPageAsOneDoes) {
    const auto files = corpus::pdf_sample(kCostPerFile);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    std::mutex lock;
    std::vector<std::string> problems;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // Each file runs up to five threads of its own; leave the machine some room.
    const unsigned parallel = std::max(1U, corpus::usable_cores() / 2);
    for (unsigned t = 0; t < parallel; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < files.size();) {
                auto found = check_file(files[i]);
                std::lock_guard guard(lock);
                problems.insert(problems.end(), found.begin(), found.end());
            }
        });
    for (auto& worker : workers) worker.join();
    std::string report;
    for (const auto& problem : problems) report += problem + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems over " << files.size() << " files:\n" << report;
}

}  // namespace
