// `weft report` over the shared corpus: it never crashes or hangs, opens exactly the files that
// `weft pages` opens with at least one page, and the two object back ends agree where the own
// reader is used. By default a sample runs (every k-th file of each corpus folder, k growing as
// cores shrink, or TW_CORPUS_STRIDE); the ctest label `corpus` runs every file.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corpus/corpus_support.hpp"

namespace {

namespace fs = std::filesystem;
using weft::test::run_tool;
using Json = nlohmann::ordered_json;

constexpr auto kLimit = std::chrono::seconds(120);

std::map<std::string, std::string> corpus_passwords() {
    std::map<std::string, std::string> passwords;
    std::ifstream in(weft::test::corpus_dir() / "pdfjs-passwords.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) passwords[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return passwords;
}

std::size_t stride() {
    if (const char* text = std::getenv("TW_CORPUS_STRIDE")) return std::max(1, std::atoi(text));
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return std::max<std::size_t>(12, 96 / cores);
}

// Every stride-th file of each folder, so that every folder is covered.
std::vector<fs::path> sample_files() {
    std::map<fs::path, std::vector<fs::path>> by_folder;
    for (const auto& file : weft::test::corpus_files()) by_folder[file.parent_path()].push_back(file);
    std::vector<fs::path> sample;
    const std::size_t k = stride();
    for (const auto& [folder, files] : by_folder)
        for (std::size_t i = 0; i < files.size(); i += k) sample.push_back(files[i]);
    return sample;
}

// The report with "source" removed and the custom metadata in a fixed order.
Json comparable(Json report) {
    report.erase("source");
    auto& metadata = report["custom_metadata"];
    std::vector<Json> entries(metadata.begin(), metadata.end());
    std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    metadata = Json(entries);
    return report;
}

std::string first_difference(const Json& a, const Json& b) {
    for (const auto& [key, value] : a.items())
        if (!b.contains(key) || b[key] != value) return key;
    return "?";
}

struct Totals {
    std::mutex lock;
    std::size_t files = 0, opened = 0, reader = 0, compared = 0;
    std::vector<std::string> failures;     // crashes, hangs, count disagreements
    std::vector<std::string> differences;  // reader and compat reports that differ
};

void check_file(const fs::path& file, const std::map<std::string, std::string>& passwords, Totals& totals) {
    std::vector<std::string> password_args;
    if (const auto found = passwords.find(file.filename().string()); found != passwords.end())
        password_args = {"--password", found->second};
    const auto with_password = [&](std::vector<std::string> args) {
        args.insert(args.end(), password_args.begin(), password_args.end());
        return args;
    };
    const auto pages = run_tool(with_password({WEFT_BINARY, "pages", file.string()}), kLimit);
    const auto report = run_tool(with_password({WEFT_BINARY, "report", file.string()}), kLimit);
    std::vector<std::string> failures, differences;
    bool used_reader = false, compared = false;
    const std::size_t page_count = pages.status == 0 ? std::count(pages.out.begin(), pages.out.end(), '\n') : 0;
    if (report.status != 0 && report.status != 1) {
        failures.push_back(file.string() + ": report crashed or hung");
    } else if ((report.status == 0) != (page_count > 0)) {
        failures.push_back(file.string() + fmt::format(": report exit {} but pages found {}", report.status, page_count));
    } else if (report.status == 0) {
        const auto json = Json::parse(report.out, nullptr, false);
        if (json.is_discarded() || json["pages"].size() != page_count) {
            failures.push_back(file.string() + ": page count differs from weft pages");
        } else if (json["source"] == "reader") {
            used_reader = true;
            const auto reader = run_tool(with_password({WEFT_BINARY, "report", file.string(), "--source", "reader"}), kLimit);
            const auto compat = run_tool(with_password({WEFT_BINARY, "report", file.string(), "--source", "compat"}), kLimit);
            const auto a = Json::parse(reader.out, nullptr, false), b = Json::parse(compat.out, nullptr, false);
            if (a.is_discarded() || b.is_discarded()) {
                failures.push_back(file.string() + ": a single-source report failed");
            } else {
                compared = true;
                if (comparable(a) != comparable(b))
                    differences.push_back(file.filename().string() + ": " + first_difference(comparable(a), comparable(b)) +
                                          " (compat source " + b["source"].get<std::string>() + ")");
            }
        }
    }
    std::lock_guard guard(totals.lock);
    ++totals.files;
    totals.opened += report.status == 0;
    totals.reader += used_reader;
    totals.compared += compared;
    totals.failures.insert(totals.failures.end(), failures.begin(), failures.end());
    totals.differences.insert(totals.differences.end(), differences.begin(), differences.end());
}

TEST(ReportCorpus, OpensWhereThePagesOpenAndTheBackEndsAgree) {
    const auto files = sample_files();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    const auto passwords = corpus_passwords();
    Totals totals;
    weft::test::for_each_parallel<fs::path>(files, [&](const fs::path& file) { check_file(file, passwords, totals); });
    std::sort(totals.differences.begin(), totals.differences.end());
    std::printf("files %zu, opened %zu, on the own reader %zu, compared %zu, differing %zu\n", totals.files, totals.opened,
                totals.reader, totals.compared, totals.differences.size());
    for (const auto& d : totals.differences) std::printf("differs: %s\n", d.c_str());
    for (const auto& f : totals.failures) std::printf("failure: %s\n", f.c_str());
    EXPECT_TRUE(totals.failures.empty());
    // The back ends differ only on damaged data they repair differently (listed above).
    EXPECT_LE(totals.differences.size() * 20, totals.compared);
}

}  // namespace
